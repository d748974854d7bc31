#!/usr/bin/env bash
# What a map costs in the renderer, under Wine, each figure the median of
# ZEMTAR_BENCH_RUNS runs (default 21) with min and max, each run timed the way
# the map server waits for it (renderfloor: start, wait, load the GIF):
#   warm     a 1024x768 map whose tiles are all in the cache
#   cold     the same map from an empty cache, tiles fetched from a tile
#            server on the loopback interface
#   world    a 1024x768 world map from the offline geography alone
#   regional a 1024x768 map of Western Europe from the offline geography
#            alone: rivers, borders and a crowd of towns (aim: under 300 ms)
#   floor    a program that only copies a prepared GIF of that size
# The renderer's own log line of the last warm, world and regional runs shows
# where the time goes inside it.
set -uo pipefail
cd "$(dirname "$0")/.."
source tests/wine_env.sh

runs=${ZEMTAR_BENCH_RUNS:-21}
floor_exe=$ZEMTAR_WIN64_DIR/renderfloor.exe
fail() { echo "bench: $*" >&2; exit 1; }
for f in "$ZEMTAR_WIN64_DIR/tessellor.exe" "$ZEMTAR_WIN64_DIR/testrenderer_copy.exe" "$floor_exe"; do
  [ -f "$f" ] || fail "$f is missing: build the win64 tree first"
done

trap 'kill $server_pid 2>/dev/null; rm -rf "$tmp"; zemtar_wine_down' EXIT
server_pid=
tmp=$(mktemp -d)
zemtar_wine_up null || fail "the Wine environment could not be set up"

bench_win='C:\tessellor-bench'
bench_dir=$(zemtar_unix_path "$bench_win")
rm -rf "$bench_dir"
mkdir -p "$bench_dir/floor"
cp -f "$ZEMTAR_WIN64_DIR/tessellor.exe" "$bench_dir/"
[ -f "$ZEMTAR_WIN64_DIR/geography.dat" ] && cp -f "$ZEMTAR_WIN64_DIR/geography.dat" "$bench_dir/"
cp -f "$ZEMTAR_WIN64_DIR/testrenderer_copy.exe" "$bench_dir/floor/"
data_dir=$(zemtar_unix_path "C:\\users\\$ZEMTAR_WINE_USER\\AppData\\Roaming\\ZEMTAR\\tessellor")
floor_unix=$(zemtar_unix_path 'C:\')

python3 tessellor/tests/tile_server.py --port-file "$tmp/port" --log "$tmp/hits" &
server_pid=$!
for _ in $(seq 100); do [ -s "$tmp/port" ] && break; sleep 0.05; done
[ -s "$tmp/port" ] || fail "the tile server did not start"
port=$(cat "$tmp/port")

write_ini() {  # offline-only flag
  mkdir -p "$data_dir"
  printf '[Tiles]\r\nUrl=http://127.0.0.1:%s/{z}/{x}/{y}.png\r\nContact=bench@example.org\r\n[Map]\r\nOfflineOnly=%s\r\n' \
    "$port" "$1" >"$data_dir/tessellor.ini"
}
request() {  # file lat1 lon1 lat2 lon2
  echo "UIVIew32Mapserver&version=2.0.1&filename=$1&width=1024&height=768&lat1=$2&lon1=$3&lat2=$4&lon2=$5&magnify=0"
}
# Runs renderfloor; prints the run times in ms, one a line.
floor_runs() {  # count program request
  (cd "$floor_unix" && wine "$floor_exe" "$@" 2>&1) | tr -d '\r' | awk '$1 == "run" { print $3 }'
}
summary() {  # label, times on stdin
  sort -g | awk -v label="$1" '{ v[NR] = $1 } END {
    if (NR == 0) { printf "   %-34s no successful runs\n", label; exit 1 }
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "   %-34s median %7.1f ms  min %7.1f  max %7.1f  (%d runs)\n", label, m, v[1], v[NR], NR }'
}
last_log_line() { cat "$data_dir"/*_tessellor.log 2>/dev/null | tr -d '\r' | tail -n 1; }

map_win="$bench_win\\map.gif"
town=$(request "$map_win" 52.6 4.6 52.2 5.2)
world=$(request "$map_win" 90 -180 -90 180)
regional=$(request "$map_win" 56 -10 36 20)

# Cold: every run from an empty cache.
write_ini 0
: >"$tmp/cold"
for ((i = 0; i < runs; i++)); do
  rm -rf "$data_dir/tiles"
  floor_runs 1 "$bench_win\\tessellor.exe" "$town" >>"$tmp/cold"
done
cold_line=$(last_log_line)
fetched=$(grep -c ' 200 ' "$tmp/hits" 2>/dev/null || echo 0)

# Warm: the cache as the cold runs left it; one run first to be sure.
floor_runs 1 "$bench_win\\tessellor.exe" "$town" >/dev/null
floor_runs "$runs" "$bench_win\\tessellor.exe" "$town" >"$tmp/warm"
warm_line=$(last_log_line)
cp -f "$bench_dir/map.gif" "$bench_dir/floor/prepared.gif"
gif_bytes=$(stat -c %s "$bench_dir/map.gif" 2>/dev/null || echo 0)

# World from the geography alone.
write_ini 1
rm -rf "$data_dir/tiles"
floor_runs "$runs" "$bench_win\\tessellor.exe" "$world" >"$tmp/world"
world_line=$(last_log_line)
floor_runs "$runs" "$bench_win\\tessellor.exe" "$regional" >"$tmp/regional"
regional_line=$(last_log_line)

floor_runs "$runs" "$bench_win\\floor\\testrenderer_copy.exe" "$town" >"$tmp/floor"

echo
echo "== renderer benchmark (1024x768, under Wine, start + wait + GIF load)"
summary "warm cache" <"$tmp/warm"
summary "empty cache, loopback tile server" <"$tmp/cold"
summary "world map, offline geography" <"$tmp/world"
summary "Western Europe, offline, with towns" <"$tmp/regional"
summary "floor: copy a prepared GIF" <"$tmp/floor"
awk -v w="$(sort -g "$tmp/warm" | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}')" \
  -v f="$(sort -g "$tmp/floor" | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}')" \
  'BEGIN { if (f > 0) printf "   warm / floor %.2f\n", w / f }'
echo "   tiles fetched over $runs cold runs: $fetched; warm map GIF $gif_bytes bytes"
echo "   beside the renderer: tessellor.exe $(stat -c %s "$ZEMTAR_WIN64_DIR/tessellor.exe") bytes," \
  "geography.dat $(stat -c %s "$ZEMTAR_WIN64_DIR/geography.dat" 2>/dev/null || echo 0) bytes"
echo "   renderer's own account (last run of each):"
echo "     warm:  ${warm_line#* | }"
echo "     cold:  ${cold_line#* | }"
echo "     world: ${world_line#* | }"
echo "     regional: ${regional_line#* | }"
