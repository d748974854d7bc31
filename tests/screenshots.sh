#!/usr/bin/env bash
# PNG pictures of the server's windows for a person to look at: the control
# panel collapsed and expanded with a few log lines, an open menu, the red
# error state after a failed request, the about window, an error box over
# the about window, the stand-in host's window (maphost --window) after a map
# with its stations, and the renderer's configuration panel with the offline
# map files as its source, and with its source list dropped. The 64-bit
# maphost drives the server under Xvfb; the pictures land in
# build/screenshots/ (ZEMTAR_SHOTS_DIR).
#
# Overridable: ZEMTAR_SHOTS_DIR and those of tests/wine_env.sh;
# ZEMTAR_SHOTS_ONLY=renderer takes the renderer's panel only (it needs only
# tessellor.exe and panelprobe.exe built).
set -uo pipefail
cd "$(dirname "$0")/.."

fail() { echo "screenshots: $*" >&2; exit 1; }

# Everything below needs an X display of its own.
if [ -z "${ZEMTAR_SHOTS_IN_XVFB:-}" ]; then
  command -v xvfb-run >/dev/null || fail "xvfb-run is not installed"
  ZEMTAR_SHOTS_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24" \
    bash "$0" "$@"
fi

source tests/wine_env.sh
out=${ZEMTAR_SHOTS_DIR:-$ZEMTAR_ROOT/build/screenshots}
mkdir -p "$out"

# The renderer's configuration panel (tessellor.exe without a request), with
# settings that name map files as its source, and a few tiles in its cache
# to report; then its source list dropped open (panelprobe holds it).
renderer_panel() {
  local f data tess win probe
  for f in tessellor.exe panelprobe.exe; do
    [ -f "$ZEMTAR_WIN64_DIR/$f" ] || fail "$ZEMTAR_WIN64_DIR/$f is missing: build the win64 tree first"
  done
  data=$(zemtar_unix_path "C:\\users\\$ZEMTAR_WINE_USER\\AppData\\Roaming\\ZEMTAR\\tessellor")
  mkdir -p "$data"
  printf '%s\r\n' '[Tiles]' 'Source=mapfiles' 'Contact=n0call@example.org' '[Cache]' 'LimitMB=250' \
    '[Map]' 'MapFiles=C:\Maps\netherlands.map;C:\Maps\Europe' >"$data/tessellor.ini"
  python3 - "$data/tiles" "$ZEMTAR_ROOT/tessellor/tests" <<'PY' || fail "no tiles for the panel"
import os, sys
sys.path.insert(0, sys.argv[2])
import tile_server
for z, x, y in [(5, 16, 10), (5, 16, 11), (5, 17, 10), (5, 17, 11), (6, 33, 21)]:
    os.makedirs(f"{sys.argv[1]}/{z}/{x}", exist_ok=True)
    with open(f"{sys.argv[1]}/{z}/{x}/{y}.png", "wb") as f:
        f.write(tile_server.tile_png(z, x, y))
PY
  wine "$ZEMTAR_WIN64_DIR/tessellor.exe" 2>/dev/null &
  tess=$!
  win=$(panel_window) || { kill "$tess"; fail "the renderer's panel did not open"; }
  sleep 1
  import -window "$win" "$out/renderer-panel.png" || fail "import failed"
  echo "  $out/renderer-panel.png"
  kill "$tess" 2>/dev/null
  wait "$tess" 2>/dev/null

  # The dropped list is a window of its own over the panel: pictured from the
  # screen where the panel is.
  wine "$ZEMTAR_WIN64_DIR/panelprobe.exe" "Z:$ZEMTAR_WIN64_DIR/tessellor.exe" \
    '~2000' '!316' '~6000' cancel >/dev/null 2>&1 &
  probe=$!
  win=$(panel_window) || { kill "$probe"; fail "the renderer's panel did not open"; }
  # Dropped once the panel has settled (a list dropped before the window is
  # shown closes again), and pictured while it stays open.
  sleep 4
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$win")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage \
    "$out/renderer-panel-sources.png" || fail "import failed"
  echo "  $out/renderer-panel-sources.png"
  wait "$probe" 2>/dev/null
}

# The X window of the renderer's panel, once it is there.
panel_window() {
  local win=""
  for _ in $(seq 1 60); do
    win=$(xdotool search --name '^Tessellor settings$' 2>/dev/null | head -n 1)
    [ -n "$win" ] && { echo "$win"; return 0; }
    sleep 0.5
  done
  return 1
}

command -v xdotool >/dev/null || fail "xdotool is not installed"
zemtar_wine_trap
if [ "${ZEMTAR_SHOTS_ONLY:-}" = renderer ]; then
  zemtar_wine_prepare x11 || fail "the Wine environment could not be set up"
  echo "== screenshots"
  renderer_panel
  exit 0
fi

for f in maphost.exe zemtarsvr.dll testrenderer_nothing.exe; do
  [ -f "$ZEMTAR_WIN64_DIR/$f" ] || fail "$ZEMTAR_WIN64_DIR/$f is missing: build the win64 tree first"
done
zemtar_wine_up x11 || fail "the Wine environment could not be set up"
zemtar_renderer_offline

# A renderer that ends without writing a map: the request fails and the
# panel shows its error state.
renderer=$(zemtar_unix_path "$ZEMTAR_RENDERER_WIN")
mkdir -p "$(dirname "$renderer")"
cp -f "$ZEMTAR_WIN64_DIR/testrenderer_nothing.exe" "$renderer"

host_dir=$(dirname "$(zemtar_unix_path "$ZEMTAR_MAPHOST_WIN")")
cd "$host_dir" || fail "no maphost folder"
coproc HOST { MAPHOST_BOX_HOLD_MS=4000 wine "$ZEMTAR_MAPHOST_WIN" --script - 2>/dev/null; }

# One script line to maphost, and its answer; a line the host refuses or a
# call that fails (other than the request meant to fail) ends the run.
answer=""
send() {
  printf '%s\n' "$1" >&"${HOST[1]}"
  IFS= read -r -t 120 answer <&"${HOST[0]}" || fail "maphost did not answer $1"
  if [ "${2:-}" != may-fail ] && [[ $answer != *'"error":null'* ]]; then
    fail "$1 failed: ${answer:0:400}"
  fi
}
shot() {
  local win
  win=$(winepath -w "$out/$1.png" 2>/dev/null) || fail "winepath failed"
  send "[\"host.screenshot\",\"${win//\\/\\\\}\"]"
  [ -s "$out/$1.png" ] || fail "no picture $1.png"
  echo "  $out/$1.png"
}

echo "== screenshots"
send '["host.create"]'
send '["Initialize","N0CALL"]'
send '["host.pump",1500]'
shot panel-collapsed

send '["host.click_lamp"]'
send '["host.pump",800]'
shot panel-expanded

# A menu tracks the mouse inside the host's message loop: open it from the
# X side while maphost pumps, and picture it from there; then the lamp's
# tool tip the same way.
printf '%s\n' '["host.pump",6000]' >&"${HOST[1]}"
sleep 1
panel=$(xdotool search --name 'UI-View ZEMTARsvr' | head -n 1)
[ -n "$panel" ] || fail "the panel has no X window"
eval "$(xdotool getwindowgeometry --shell "$panel")"
# "Logging", the second title of the menu bar.
xdotool mousemove $((X + 55)) $((Y + 33)) click 1
sleep 1
import -window root "$out/panel-menu.png" || fail "import failed"
echo "  $out/panel-menu.png"
xdotool key Escape key Escape
xdotool mousemove $((X + 40)) $((Y + 50))
sleep 2
import -window root "$out/panel-tooltip.png" || fail "import failed"
echo "  $out/panel-tooltip.png"
IFS= read -r -t 120 answer <&"${HOST[0]}" || fail "maphost did not come back from the menu"

send '["DrawMapFromCorners",4.5,52.5,6,51.5]' may-fail
[[ $answer == *'"result":false'* ]] || fail "the failing request did not fail: ${answer:0:400}"
send '["host.pump",800]'
shot panel-error

send '["host.menu",1032]'
send '["host.pump",800]'
shot about

# Special menu entry 0 brings the topmost about window forward and redraws;
# the redraw fails here, and its box must come up above the about window
# (without a window manager X shows a new box on top whatever Wine's
# stacking says; maphost's "coveredBy" reports that stacking). maphost holds
# the box up for a picture taken from the X side.
printf '%s\n' '["SpecialMenuOption",0]' >&"${HOST[1]}"
sleep 2
import -window root "$out/box-over-about.png" || fail "import failed"
echo "  $out/box-over-about.png"
IFS= read -r -t 120 answer <&"${HOST[0]}" || fail "maphost did not come back from the box"
[[ $answer == *'"coveredBy":""'* ]] || fail "the box is behind another window: ${answer:0:400}"
send '["host.about_ok"]'

send '["host.release"]'
exec {HOST[1]}>&-
wait "$HOST_PID" 2>/dev/null

# The host's window as a person sees it, with the renderer back in place.
cp -f "$ZEMTAR_WIN64_DIR/tessellor.exe" "$renderer"
coproc VIEWER { wine "$ZEMTAR_MAPHOST_WIN" --window --progid ZEMTARsvr.clsMapServ \
  --area -4,56,10,46 2>/dev/null; }
viewer_pid=$VIEWER_PID
line=""
until [[ $line == map:* ]]; do
  IFS= read -r -t 120 line <&"${VIEWER[0]}" || { kill "$viewer_pid"; fail "maphost's window drew no map"; }
done
[[ $line == *"no map"* || $line == *failure* ]] && { kill "$viewer_pid"; fail "the window's map failed: $line"; }
sleep 1
import -window root "$out/viewer.png" || { kill "$viewer_pid"; fail "import failed"; }
echo "  $out/viewer.png"
# Ctrl+Q closes the window; a window that keeps no keyboard focus without a
# window manager is ended instead.
xdotool key ctrl+q
for _ in $(seq 50); do kill -0 "$viewer_pid" 2>/dev/null || break; sleep 0.1; done
kill "$viewer_pid" 2>/dev/null
wait "$viewer_pid" 2>/dev/null

renderer_panel
exit 0
