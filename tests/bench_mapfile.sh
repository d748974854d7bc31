#!/usr/bin/env bash
# What reading a map file costs the renderer, under Wine with the 64-bit
# build (tessellor_mapdump.exe reads as the renderer does, through ReadFile),
# each figure the best of several runs:
#   open     the header and the first entry of each tile index (aim: under
#            10 ms)
#   town     the features of a 1024x768 map 0.1° wide (zoom 14)
#   county   the same 0.58° wide (zoom 11)
#   country  the same 6° wide (zoom 8), the whole file in it
# on the benchmark's dense file: 200 000 named streets over a county, made
# once by tessellor/tests/mapfiles/make_mapfiles.sh (osmosis's map writer,
# about a minute) and kept in build/bench.
set -uo pipefail
cd "$(dirname "$0")/.."
source tests/wine_env.sh

fail() { echo "bench: $*" >&2; exit 1; }
exe=$ZEMTAR_WIN64_DIR/tessellor_mapdump.exe
[ -f "$exe" ] || fail "$exe is missing: build the win64 tree first"
map=build/bench/bench.map
if [ ! -f "$map" ]; then
  bash tessellor/tests/mapfiles/make_mapfiles.sh bench build/bench >/dev/null ||
    fail "the benchmark's map file could not be made"
fi
trap 'zemtar_wine_down' EXIT
zemtar_wine_prepare null || fail "the Wine environment could not be set up"

status=0
echo "== map file reading ($(du -h "$map" | cut -f1) file, best of the runs)"
# (A Windows program's lines end in CR LF.)
open_ms=$(wine "$exe" "$map" -n 50 | tr -d '\r' | sed -n 's/^open: \([0-9.]*\) ms$/\1/p')
[ -n "$open_ms" ] || fail "the map file did not open"
echo "open     ${open_ms} ms (aim: under 10 ms)"
awk -v ms="$open_ms" 'BEGIN { exit !(ms < 10) }' || status=1
# name south west north east zoom
while read -r name s w n e z; do
  line=$(wine "$exe" "$map" "$s" "$w" "$n" "$e" "$z" -n 7 | tr -d '\r' | grep '^read:')
  [ -n "$line" ] || { echo "$name: not read"; status=1; continue; }
  printf '%-8s %s\n' "$name" "${line#read: }"
done <<'EOF'
town 50.176 8.25 50.224 8.35 14
county 50.061 8.01 50.339 8.59 11
country 48.76 5.3 51.64 11.3 8
EOF
exit $status
