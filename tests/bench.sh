#!/usr/bin/env bash
# How much a full map request through the server costs on top of what the
# renderer itself costs.
#
# The renderer is testrenderer_copy (it copies a GIF that the real renderer
# made once at the picture box's size), so drawing time does not hide the
# server's own. Two medians are printed:
#   request  one DrawMapFromCorners in one maphost session, from sending it
#            to maphost until its answer arrives;
#   floor    maphost's host.floor in the same session, timed the same way:
#            what a bare map server does for the same request in the same
#            host process (start the renderer, wait for it, load the GIF
#            into the picture box, set the box's scale); nothing else.
# The two are taken in turns, a batch of each at a time. Both run in one
# host process because under Wine a started program begins as a copy of
# the host's process: every page the host writes after a start costs a
# fault, and a floor measured in another process would not pay for them.
#
# Overridable: ZEMTAR_BENCH_RUNS (30), ZEMTAR_BENCH_BATCH (5), and those of
# tests/wine_env.sh.
set -uo pipefail
cd "$(dirname "$0")/.."
source tests/wine_env.sh

runs=${ZEMTAR_BENCH_RUNS:-30}
width=640 height=480  # maphost's picture box as it starts

fail() { echo "bench: $*" >&2; exit 1; }

for f in "$ZEMTAR_WIN64_DIR/tessellor.exe" "$ZEMTAR_WIN64_DIR/testrenderer_copy.exe"; do
  [ -f "$f" ] || fail "$f is missing: build the win64 tree first"
done

# Median of the numbers on standard input.
median() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) exit 1
    printf "%.1f\n", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

zemtar_wine_trap
zemtar_wine_up null || fail "the Wine environment could not be set up"
zemtar_renderer_offline

renderer=$(zemtar_unix_path "$ZEMTAR_RENDERER_WIN")
renderer_dir=$(dirname "$renderer")
prepared_win="${ZEMTAR_RENDERER_WIN%\\*}\\prepared.gif"
host_dir=$(dirname "$(zemtar_unix_path "$ZEMTAR_MAPHOST_WIN")")

# The prepared picture, drawn by the real renderer; then the copying one
# takes its place (it finds prepared.gif beside itself).
wine "$ZEMTAR_RENDERER_WIN" "UIVIew32Mapserver&version=0&filename=$prepared_win&width=$width&height=$height&lat1=52.5&lon1=4.5&lat2=51.5&lon2=6&magnify=0" ||
  fail "the renderer could not make the prepared picture"
[ -s "$renderer_dir/prepared.gif" ] || fail "the renderer wrote no prepared picture"
cp -f "$ZEMTAR_WIN64_DIR/testrenderer_copy.exe" "$renderer"

# One maphost session: create, Initialize, one request to warm up, then the
# timed requests in batches. After each batch as many floors are timed, so
# that a machine whose speed drifts during the benchmark weighs on both
# figures alike. Each time runs from sending the line to maphost until its
# answer arrives.
batch=${ZEMTAR_BENCH_BATCH:-5}
draw='["DrawMapFromCorners",4.5,52.5,6,51.5]'
cd "$host_dir" || fail "no maphost folder"
coproc HOST { wine "$ZEMTAR_MAPHOST_WIN" --script - 2>/dev/null; }
answer=""
call() {
  printf '%s\n' "$1" >&"${HOST[1]}"
  IFS= read -r -t 300 answer <&"${HOST[0]}" || fail "maphost did not answer $1"
}
drawn() {
  [[ $answer == *'"result":true'* ]] || { echo "${answer:0:900}" >&2; fail "a request failed"; }
}
floored() {
  [[ $answer == *'"floor":{"ms":'* ]] || { echo "${answer:0:900}" >&2; fail "a floor failed"; }
}
call '["host.create"]'
call '["Initialize","N0CALL"]'
call "$draw"
drawn

# The floor uses the very request the server sent, from its log.
logdir=$(zemtar_unix_path "C:\\users\\$ZEMTAR_WINE_USER\\AppData\\Roaming\\ZEMTAR\\zemtarsvr")
request=$(cat "$logdir"/*_zemtarsvr.log 2>/dev/null | tr -d '\r' |
  sed -n 's/.*URL = \(UIVIew32Mapserver.*\)$/\1/p' | tail -n 1)
[ -n "$request" ] || fail "the server logged no render request"
floor=$(printf '["host.floor","%s","%s"]' "${ZEMTAR_RENDERER_WIN//\\/\\\\}" "${request//\\/\\\\}")
call "$floor"
floored

request_times=$(mktemp)
floor_times=$(mktemp)
trap 'rm -f "$request_times" "$floor_times"; zemtar_wine_down' EXIT
for ((done_runs = 0; done_runs < runs; done_runs += n)); do
  n=$((runs - done_runs < batch ? runs - done_runs : batch))
  for ((i = 0; i < n; i++)); do
    t0=$EPOCHREALTIME
    call "$draw"
    t1=$EPOCHREALTIME
    drawn
    echo "$t0 $t1" >>"$request_times"
  done
  for ((i = 0; i < n; i++)); do
    t0=$EPOCHREALTIME
    call "$floor"
    t1=$EPOCHREALTIME
    floored
    echo "$t0 $t1" >>"$floor_times"
  done
done
call '["host.release"]'
exec {HOST[1]}>&-
wait "$HOST_PID" 2>/dev/null
cd "$ZEMTAR_ROOT" || fail "no checkout"

request_ms=$(awk '{ printf "%.3f\n", ($2 - $1) * 1000 }' "$request_times" | median)
floor_ms=$(awk '{ printf "%.3f\n", ($2 - $1) * 1000 }' "$floor_times" | median)

echo
echo "== map request benchmark ($runs requests, ${width}x${height}, renderer copies a prepared GIF)"
echo "   request: $request"
printf '   DrawMapFromCorners through maphost   median %8.1f ms\n' "$request_ms"
printf '   floor: start, wait, load, scale      median %8.1f ms\n' "$floor_ms"
awk -v a="$request_ms" -v b="$floor_ms" 'BEGIN {
  printf "   the server\047s own share               %8.1f ms\n", a - b
  printf "   ratio request / floor                %8.2f\n", (b > 0 ? a / b : 0) }'
