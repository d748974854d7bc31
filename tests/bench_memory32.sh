#!/usr/bin/env bash
# The most memory the shipped 32-bit renderer (build/win32) holds for a map
# drawn from the benchmark's dense map file, under 32-bit Wine in its
# emulated i386 userland (tests/wine32/userland.sh, made once per machine;
# needs root), as each map's log line gives it (aim: under 200 MB whatever
# the file's size). The figures count the emulator's own memory too: the
# first line is a 16x16 map with no file, what that much costs by itself.
#   town, county, country  the 1024x768 maps of bench_tessellor.sh
#   the limit              a 2048x1536 map of the whole file at zoom 12: it
#                          reads up to the limit on features (200 000)
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
fail() { echo "bench: $*" >&2; exit 1; }
exe=$ROOT/build/win32/tessellor.exe
[ -f "$exe" ] || fail "$exe is missing: build the win32 tree first"
map=$ROOT/build/bench/bench.map
if [ ! -f "$map" ]; then
  bash tessellor/tests/mapfiles/make_mapfiles.sh bench build/bench >/dev/null ||
    fail "the benchmark's map file could not be made"
fi
bash tests/wine32/userland.sh make >/dev/null || fail "32-bit Wine could not be set up"
export PATH=$ROOT/tests/wine32/bin:$PATH WINEDEBUG=-all
export WINEPREFIX=$ROOT/build/wineprefix32-bench
[ -d "$WINEPREFIX/drive_c" ] || wineboot -i >/dev/null 2>&1 || fail "no 32-bit Wine prefix"
data="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/ZEMTAR/tessellor"
mkdir -p "$data"
map_win="Z:$(tr / '\\' <<<"$map")"
out_win="Z:$(tr / '\\' <<<"$WINEPREFIX/drive_c/bench32.gif")"

status=0
echo "== 32-bit renderer's peak memory, under emulated 32-bit Wine (aim: under 200 MB)"
# name mapfiles(0/1) width height lat1 lon1 lat2 lon2
while read -r name files w h lat1 lon1 lat2 lon2; do
  if [ "$files" = 1 ]; then
    printf '[Tiles]\r\nSource=mapfiles\r\n[Map]\r\nMapFiles=%s\r\n' "$map_win" >"$data/tessellor.ini"
  else
    printf '[Tiles]\r\nSource=mapfiles\r\n' >"$data/tessellor.ini"
  fi
  wine "$(tr / '\\' <<<"Z:$exe")" "UIVIew32Mapserver&version=2.0.1&filename=$out_win&width=$w&height=$h&lat1=$lat1&lon1=$lon1&lat2=$lat2&lon2=$lon2&magnify=0" 2>/dev/null
  line=$(cat "$data"/*_tessellor.log 2>/dev/null | tr -d '\r' | tail -n 1)
  mb=$(sed -n 's/.*| peak memory \([0-9]*\) MB$/\1/p' <<<"$line")
  files_said=$(grep -o 'map files: [^|]*' <<<"$line")
  [ -n "$mb" ] || { echo "   $name: no figure ($line)"; status=1; continue; }
  printf '   %-10s %4s MB  %s\n' "$name" "$mb" "${files_said:-}"
  ((mb < 200)) || status=1
done <<'EOF_MAPS'
baseline 0 16 16 50.3 8.2 50.2 8.3
town 1 1024 768 50.224 8.25 50.176 8.35
county 1 1024 768 50.339 8.01 50.061 8.59
country 1 1024 768 51.64 5.3 48.76 11.3
the-limit 1 2048 1536 50.4 8.0 50.0 8.6
EOF_MAPS
wineserver -k 2>/dev/null
exit $status
