#!/usr/bin/env bash
# What a map costs in the renderer, under Wine, each figure the median of
# ZEMTAR_BENCH_RUNS runs (default 21) with min and max, each run timed the way
# the map server waits for it (renderfloor: start, wait, load the GIF):
#   warm     a 1024x768 map whose tiles are all in the cache
#   pack     the same map from a tile pack (MBTiles) of the same tiles, the
#            cache empty (aim: within 10 % of warm)
#   cold     the same map from an empty cache, tiles fetched from a tile
#            server on the loopback interface, as it answers (0 ms) and with
#            100 ms added to every answer (a distant server), each against
#            its aim: within warm + 5 ms a tile at 0 ms, within
#            warm + tiles / 2 x 110 ms at 100 ms (two connections)
#   world    a 1024x768 world map from the offline geography alone
#   regional a 1024x768 map of Western Europe from the offline geography
#            alone: rivers, borders and a crowd of towns (aim: under 300 ms)
#   floor    a program that only copies a prepared GIF of that size
#   streets  1024x768 maps drawn from the benchmark's dense map file alone
#            (200 000 named streets over a county, made once into build/bench
#            by tessellor/tests/mapfiles/make_mapfiles.sh): a town 0.1° wide
#            and a county 0.58° wide, both within the file (aim: at most
#            twice warm), and a country 6° wide with the file in it (aim: at
#            most three times warm), each run beside a run of the warm map;
#            their pictures are left in build/bench
# The renderer's own log line of the last warm, world and regional runs shows
# where the time goes inside it.
set -uo pipefail
cd "$(dirname "$0")/.."
source tests/wine_env.sh

runs=${ZEMTAR_BENCH_RUNS:-21}
((runs >= 11)) || runs=11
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

write_ini() {  # offline-only flag [extra tile source]
  mkdir -p "$data_dir"
  printf '[Tiles]\r\nUrl=http://127.0.0.1:%s/{z}/{x}/{y}.png\r\nContact=bench@example.org\r\n[Map]\r\nOfflineOnly=%s\r\n[Cache]\r\nExtraFolder=%s\r\n' \
    "$port" "$1" "${2:-}" >"$data_dir/tessellor.ini"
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

control() {  # path: a switch of the tile server
  exec 3<>"/dev/tcp/127.0.0.1/$port" || fail "cannot reach the tile server"
  printf 'GET %s HTTP/1.0\r\n\r\n' "$1" >&3
  cat <&3 >/dev/null
  exec 3<&-
}

# Cold: every run from an empty cache, at each added latency.
write_ini 0
for latency in 0 100; do
  control "/_latency/$latency"
  : >"$tmp/hits"
  : >"$tmp/cold$latency"
  for ((i = 0; i < runs; i++)); do
    rm -rf "$data_dir/tiles"
    floor_runs 1 "$bench_win\\tessellor.exe" "$town" >>"$tmp/cold$latency"
  done
  eval "cold_line$latency=\$(last_log_line)"
  eval "tiles$latency=\$(( \$(grep -c ' 200 ' "$tmp/hits") / runs ))"
done
control /_latency/0

# Warm: the cache as the cold runs left it; one run first to be sure.
floor_runs 1 "$bench_win\\tessellor.exe" "$town" >/dev/null
floor_runs "$runs" "$bench_win\\tessellor.exe" "$town" >"$tmp/warm"
warm_line=$(last_log_line)
cp -f "$bench_dir/map.gif" "$bench_dir/floor/prepared.gif"
gif_bytes=$(stat -c %s "$bench_dir/map.gif" 2>/dev/null || echo 0)

# The same tiles from a tile pack, the cache empty; one run first.
source_txt=$(ls "$data_dir"/tiles/*/source.txt 2>/dev/null | head -n 1)
[ -n "$source_txt" ] || fail "the warm map's tiles were not found in the cache"
python3 tessellor/tests/make_mbtiles.py "$bench_dir/pack.mbtiles" --tiles "$(dirname "$source_txt")" \
  >/dev/null || fail "the tile pack could not be made"
write_ini 0 "$bench_win\\pack.mbtiles"
rm -rf "$data_dir/tiles"
: >"$tmp/hits"
floor_runs 1 "$bench_win\\tessellor.exe" "$town" >/dev/null
floor_runs "$runs" "$bench_win\\tessellor.exe" "$town" >"$tmp/pack"
pack_line=$(last_log_line)
pack_asked=$(grep -c ' 200 ' "$tmp/hits")

# World from the geography alone.
write_ini 1
rm -rf "$data_dir/tiles"
floor_runs "$runs" "$bench_win\\tessellor.exe" "$world" >"$tmp/world"
world_line=$(last_log_line)
floor_runs "$runs" "$bench_win\\tessellor.exe" "$regional" >"$tmp/regional"
regional_line=$(last_log_line)

floor_runs "$runs" "$bench_win\\floor\\testrenderer_copy.exe" "$town" >"$tmp/floor"

# Offline street maps from the dense map file, read where it lies.
bench_map=build/bench/bench.map
if [ ! -f "$bench_map" ]; then
  bash tessellor/tests/mapfiles/make_mapfiles.sh bench build/bench >/dev/null ||
    fail "the benchmark's map file could not be made"
fi
bench_map_win="Z:$(realpath "$bench_map" | tr / '\\')"
mapfiles_ini() {
  printf '[Tiles]\r\nSource=mapfiles\r\nContact=bench@example.org\r\n[Map]\r\nMapFiles=%s\r\n' \
    "$bench_map_win" >"$data_dir/tessellor.ini"
}
street_maps=(town county country)
# Each as wide as said, as tall as the picture's shape gives at 50°N (a
# degree of longitude there is 0.64 of one of latitude), within the file
# but for the country's.
street_town=$(request "$map_win" 50.224 8.25 50.176 8.35)
street_county=$(request "$map_win" 50.339 8.01 50.061 8.59)
street_country=$(request "$map_win" 51.64 5.3 48.76 11.3)
# The warm tile map again (its tiles back in the cache), one run of it
# before each run of the street maps: a machine whose speed drifts over the
# bench slows both alike.
write_ini 0
floor_runs 1 "$bench_win\\tessellor.exe" "$town" >/dev/null
mapfiles_ini
for name in "${street_maps[@]}"; do
  eval "req=\$street_$name"
  floor_runs 1 "$bench_win\\tessellor.exe" "$req" >/dev/null
done
for ((i = 0; i < runs; i++)); do
  write_ini 0
  floor_runs 1 "$bench_win\\tessellor.exe" "$town" >>"$tmp/warm_beside"
  mapfiles_ini
  for name in "${street_maps[@]}"; do
    eval "req=\$street_$name"
    floor_runs 1 "$bench_win\\tessellor.exe" "$req" >>"$tmp/streets_$name"
    eval "streets_line_$name=\$(last_log_line)"
    cp -f "$bench_dir/map.gif" "build/bench/streets-$name.gif" 2>/dev/null || true
  done
done

echo
median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "== renderer benchmark (1024x768, under Wine, start + wait + GIF load)"
summary "warm cache" <"$tmp/warm"
summary "tile pack of the same tiles" <"$tmp/pack"
summary "empty cache, tile server at 0 ms" <"$tmp/cold0"
summary "empty cache, tile server at 100 ms" <"$tmp/cold100"
summary "world map, offline geography" <"$tmp/world"
summary "Western Europe, offline, with towns" <"$tmp/regional"
summary "floor: copy a prepared GIF" <"$tmp/floor"
summary "warm cache, beside the map files" <"$tmp/warm_beside"
summary "map file: town, 0.1 degrees" <"$tmp/streets_town"
summary "map file: county, 0.6 degrees" <"$tmp/streets_county"
summary "map file: country, 6 degrees" <"$tmp/streets_country"
w=$(median "$tmp/warm")
awk -v w="$w" -v p="$(median "$tmp/pack")" -v asked="$pack_asked" '
  BEGIN { printf "   tile pack / warm %.3f (aim <= 1.10: %s); tiles asked of the server: %d\n",
                 p / w, p <= 1.1 * w ? "met" : "NOT met", asked }'
awk -v w="$w" -v f="$(median "$tmp/floor")" \
  -v c0="$(median "$tmp/cold0")" -v n0="$tiles0" -v c1="$(median "$tmp/cold100")" -v n1="$tiles100" '
  function verdict(ok) { return ok ? "met" : "NOT met" }
  BEGIN {
    if (f > 0) printf "   warm / floor %.2f\n", w / f
    a0 = 5 * n0; a1 = n1 / 2 * 110
    printf "   cold at 0 ms: %d tiles, %.1f ms over warm (%.1f ms a tile); aim <= %.0f ms over warm: %s\n",
      n0, c0 - w, n0 ? (c0 - w) / n0 : 0, a0, verdict(c0 - w <= a0)
    printf "   cold at 100 ms: %d tiles, %.1f ms over warm; aim <= %.0f ms over warm: %s\n",
      n1, c1 - w, a1, verdict(c1 - w <= a1)
  }'
for name in "${street_maps[@]}"; do
  aim=2
  [ "$name" = country ] && aim=3
  awk -v name="$name" -v w="$(median "$tmp/warm_beside")" -v m="$(median "$tmp/streets_$name")" \
    -v aim="$aim" '
    BEGIN { printf "   map file %s / warm beside it %.2f (aim <= %d: %s)\n", name, m / w, aim,
                   m <= aim * w ? "met" : "NOT met" }'
done
echo "   warm map GIF $gif_bytes bytes"
echo "   beside the renderer: tessellor.exe $(stat -c %s "$ZEMTAR_WIN64_DIR/tessellor.exe") bytes," \
  "geography.dat $(stat -c %s "$ZEMTAR_WIN64_DIR/geography.dat" 2>/dev/null || echo 0) bytes"
echo "   renderer's own account (last run of each):"
echo "     warm:          ${warm_line#* | }"
echo "     tile pack:     ${pack_line#* | }"
echo "     cold, 0 ms:    ${cold_line0#* | }"
echo "     cold, 100 ms:  ${cold_line100#* | }"
echo "     world:         ${world_line#* | }"
echo "     regional:      ${regional_line#* | }"
for name in "${street_maps[@]}"; do
  eval "line=\$streets_line_$name"
  printf '     %-15s%s\n' "$name:" "${line#* | }"
done
