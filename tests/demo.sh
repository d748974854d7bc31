#!/usr/bin/env bash
# The demo: the map server installed by its 64-bit setup program into a Wine
# prefix of its own, found by the stand-in host through its entry in the
# host's Maps folder, and a session a person would have: the whole world,
# Western Europe, zoom in, pan north-east, a town (Amsterdam), magnify x 2
# from the server's menu, a bigger window, and a town's streets drawn from an
# offline map file. Each map is saved as a PNG with the host's stations on it.
#
#   bash tests/demo.sh            the session; pictures in build/demo/
#   bash tests/demo.sh --window   the stand-in host's window instead (needs a
#                                 display: a desktop, or xvfb-run)
#
# Overridable: ZEMTAR_DEMO_DIR (build/demo), ZEMTAR_WINEPREFIX
# (build/demo-prefix) and those of tests/wine_env.sh.
set -uo pipefail
cd "$(dirname "$0")/.."
export ZEMTAR_WINEPREFIX=${ZEMTAR_WINEPREFIX:-$PWD/build/demo-prefix}
source tests/wine_env.sh
source tests/setup.sh

fail() { echo "demo: $*" >&2; exit 1; }

window=0
case "${1:-}" in
  "") ;;
  --window) window=1 ;;
  *) sed -n '9,11p' "$0" >&2; exit 2 ;;
esac
graphics=null
if ((window)); then
  [ -n "${DISPLAY:-}" ] || fail "--window needs a display: run it on a desktop, or under xvfb-run"
  graphics=x11
fi

out=${ZEMTAR_DEMO_DIR:-$ZEMTAR_ROOT/build/demo}
mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -f "$out"/*.png "$out/session.json" "$out/calibration.inf"
began=$SECONDS

[ -f "$WINEPREFIX/.zemtar-booted" ] ||
  echo "== first run: creating the demo's Wine prefix $WINEPREFIX (about 10 s, once)"
zemtar_wine_trap
zemtar_wine_prepare "$graphics" || fail "the Wine environment could not be set up"
zemtar_renderer_offline

# The server goes in as a user installs it. (Before the setup program
# existed this was tests/wine_env.sh's _zemtar_install.)
install_server() {
  local setup
  setup=$(zemtar_setup_build win64) || return 1
  echo "   \"${setup#"$ZEMTAR_ROOT"/}\" /S"
  zemtar_setup_install "$setup"
}
echo "== installing with the setup program"
install_server || fail "the setup program failed"
host_dir=$(dirname "$(zemtar_unix_path "$ZEMTAR_MAPHOST_WIN")")
mkdir -p "$host_dir" && cp -f "$ZEMTAR_WIN64_DIR/maphost.exe" "$host_dir/" ||
  fail "maphost.exe could not be put in place"

if ((window)); then
  # Under a window manager the person moves and resizes the window.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d Y /f >/dev/null 2>&1
  echo "== maphost's window: the toolbar, + - A, arrow keys, a click centres the map;"
  echo "   menus for the server's options and favourites; F1 lists the keys; Ctrl+Q quits"
  # C: as the current drive: nothing the session writes lands outside the prefix.
  (cd "$host_dir" && wine "$ZEMTAR_MAPHOST_WIN" --window --area -4,56,10,46)
  exit $?
fi

# The last map is a town drawn from a map file, as a user who downloaded
# one and chose "Offline map files" as the source sees it.
map_file_win='C:\Maps\synthetic-v5.map'
map_file=$(zemtar_unix_path "$map_file_win")
mkdir -p "$(dirname "$map_file")" && cp -f tessellor/tests/mapfiles/synthetic-v5.map "$map_file" ||
  fail "the map file could not be put in place"
renderer_ini=$(zemtar_unix_path "C:\\users\\$ZEMTAR_WINE_USER\\AppData\\Roaming\\ZEMTAR\\tessellor\\tessellor.ini")

echo "== the session: maphost plays UI-View32, the server has each map drawn by the renderer"
ZEMTAR_MAPHOST_DIR=$host_dir ZEMTAR_RENDERER_INI=$renderer_ini ZEMTAR_DEMO_MAP_FILE=$map_file_win \
  python3 tests/demo_session.py "$out" "$ZEMTAR_MAPHOST_WIN"
rc=$?

maps=$(zemtar_unix_path "${ZEMTAR_HOST_FOLDER_WIN}Maps")
inf=$(find "$maps" -maxdepth 1 -iname '!!zemtarsvr.inf' 2>/dev/null | head -n 1)
if [ -n "$inf" ]; then
  cp -f "$inf" "$out/calibration.inf"
  echo "== the last calibration file, \"$inf\""
  tr -d '\r' <"$inf" | sed 's/^/   /'
fi

data=$(zemtar_unix_path "C:\\users\\$ZEMTAR_WINE_USER\\AppData\\Roaming\\ZEMTAR\\zemtarsvr")
log=$(ls -t "$data"/*.log 2>/dev/null | head -n 1)
if [ -n "$log" ]; then
  echo "== the end of the day's log, \"$log\""
  tr -d '\r' <"$log" | grep -v '^ *$' | tail -n 12 | sed 's/^/   /'
fi

if ((rc == 0)); then
  echo "== done in $((SECONDS - began)) s; the pictures are in \"${out#"$ZEMTAR_ROOT"/}/\""
else
  echo "demo: the session failed (exit code $rc)"
fi
exit $rc
