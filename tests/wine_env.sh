#!/usr/bin/env bash
# A private Wine prefix with a stand-in UI-View32 installation and the 64-bit
# map server registered in it.
#
#   source tests/wine_env.sh      defines zemtar_wine_up / zemtar_wine_down
#   bash tests/wine_env.sh up [null|x11]
#   bash tests/wine_env.sh down
#
# zemtar_wine_prepare [null|x11] is zemtar_wine_up without putting the server
# in place (for installing it with the setup program instead). A script that
# changes the prefix for itself (the x11 driver, a failing renderer) calls
# zemtar_wine_trap after sourcing: zemtar_wine_down then puts back the
# graphics driver the prefix had and the built renderer, also on Ctrl-C.
#
# Overridable: ZEMTAR_WINEPREFIX (build/wineprefix), ZEMTAR_WIN64_DIR
# (build/win64), ZEMTAR_WINE_GRAPHICS (null; x11 for screenshots under
# xvfb-run).
#
# One wineserver stays up from zemtar_wine_up to zemtar_wine_down: a warm
# server starts a program in well under 0.1 s against ~1 s cold, and killing
# it also ends the invisible explorer.exe that opening a folder leaves behind.

ZEMTAR_ROOT=${ZEMTAR_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
export ZEMTAR_ROOT
export ZEMTAR_WINEPREFIX=${ZEMTAR_WINEPREFIX:-$ZEMTAR_ROOT/build/wineprefix}
export ZEMTAR_WIN64_DIR=${ZEMTAR_WIN64_DIR:-$ZEMTAR_ROOT/build/win64}
export ZEMTAR_WINE_GRAPHICS=${ZEMTAR_WINE_GRAPHICS:-null}
export WINEPREFIX=$ZEMTAR_WINEPREFIX
# -all also keeps Debian's launcher from printing its wine32 hint; empty
# overrides for mscoree/mshtml skip the Mono and Gecko install prompts;
# without winemenubuilder a Start-menu shortcut stays inside the prefix
# instead of becoming a menu entry and icons in this machine's home folder.
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# The Windows user name Wine gives the profile folder (C:\users\<name>).
export ZEMTAR_WINE_USER=${ZEMTAR_WINE_USER:-${USER:-$(id -un)}}

# Windows paths of the stand-in installation.
export ZEMTAR_HOST_FOLDER_WIN='C:\UI-View32\'
export ZEMTAR_SERVER_DLL_WIN='C:\Program Files\ZEMTAR\Map Server\zemtarsvr.dll'
export ZEMTAR_RENDERER_WIN='C:\Program Files\ZEMTAR\Tessellor\tessellor.exe'
export ZEMTAR_MAPHOST_WIN='C:\maphost\maphost.exe'

zemtar_unix_path() {  # C:\a\b -> $WINEPREFIX/drive_c/a/b
  local p=${1#[Cc]:}
  p=${p//\\//}
  printf '%s/drive_c%s\n' "$WINEPREFIX" "$p"
}

_zemtar_log() { echo "wine_env: $*" >&2; }

_zemtar_boot_prefix() {
  local marker=$WINEPREFIX/.zemtar-booted
  [ -f "$marker" ] && return 0
  _zemtar_log "creating the Wine prefix $WINEPREFIX (takes a few seconds)"
  # A prefix without the marker is a half-made one from an interrupted run.
  [ -d "$WINEPREFIX" ] && { wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"; }
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || { _zemtar_log "wineboot failed"; return 1; }
  wineserver -w
  touch "$marker"
}

_zemtar_registry() {
  local reg driver
  reg=$(mktemp --suffix=.reg)
  case $ZEMTAR_WINE_GRAPHICS in
    null) driver=null ;;
    x11) driver=x11 ;;
    *) _zemtar_log "unknown graphics mode '$ZEMTAR_WINE_GRAPHICS'"; return 1 ;;
  esac
  # Without a window manager a managed window (every message box) costs ~2 s.
  # A program that crashes ends at once with its exception code: Wine's
  # automatic debugger would start instead, which under the emulator of the
  # 32-bit tests hangs until killed. A debugger command that cannot start
  # makes Wine end the program.
  printf '%s\r\n' 'Windows Registry Editor Version 5.00' '' \
    '[HKEY_CURRENT_USER\Software\Wine\Drivers]' "\"Graphics\"=\"$driver\"" '' \
    '[HKEY_CURRENT_USER\Software\Wine\X11 Driver]' '"Managed"="N"' '' \
    '[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\AeDebug]' \
    '"Auto"="1"' '"Debugger"=""' '' \
    '[HKEY_CURRENT_USER\Software\VB and VBA Program Settings\Peak Systems\UI-View32]' \
    '"Program Folder"="C:\\UI-View32\\"' '' >"$reg"
  wine reg import "$(winepath -w "$reg" 2>/dev/null)" >/dev/null 2>&1
  local rc=$?
  rm -f "$reg"
  ((rc == 0)) || _zemtar_log "registry import failed"
  return $rc
}

# Puts the host's folder back as a fresh installation leaves it.
zemtar_reset_host() {
  local host
  host=$(zemtar_unix_path "$ZEMTAR_HOST_FOLDER_WIN")
  rm -rf "$host/Maps"
  mkdir -p "$host/Maps"
  printf '[SETUP]\r\nALT_MOUSE=TRUE\r\n' >"$host/uiview32.ini"
}

_zemtar_install() {
  local dll=$ZEMTAR_WIN64_DIR/zemtarsvr.dll
  if [ ! -f "$dll" ]; then
    _zemtar_log "$dll is missing: build the win64 tree first"
    return 1
  fi
  local dlldir rdir hdir
  dlldir=$(dirname "$(zemtar_unix_path "$ZEMTAR_SERVER_DLL_WIN")")
  rdir=$(dirname "$(zemtar_unix_path "$ZEMTAR_RENDERER_WIN")")
  hdir=$(dirname "$(zemtar_unix_path "$ZEMTAR_MAPHOST_WIN")")
  mkdir -p "$dlldir" "$hdir"
  cp -f "$dll" "$dlldir/"
  if [ -f "$ZEMTAR_WIN64_DIR/tessellor.exe" ]; then
    mkdir -p "$rdir"
    cp -f "$ZEMTAR_WIN64_DIR/tessellor.exe" "$rdir/"
    # The renderer's offline geography ships beside it.
    [ -f "$ZEMTAR_WIN64_DIR/geography.dat" ] && cp -f "$ZEMTAR_WIN64_DIR/geography.dat" "$rdir/"
  else
    rm -rf "$rdir"
  fi
  if [ -f "$ZEMTAR_WIN64_DIR/maphost.exe" ]; then
    cp -f "$ZEMTAR_WIN64_DIR/maphost.exe" "$hdir/"
  else
    _zemtar_log "$ZEMTAR_WIN64_DIR/maphost.exe is missing"
    return 1
  fi
  # The failing renderers of the tests go beside maphost; tests put one in
  # the renderer's place when they need it.
  local t
  for t in "$ZEMTAR_WIN64_DIR"/testrenderer_*.exe "$ZEMTAR_WIN64_DIR"/initZEMTARsvr.exe; do
    [ -f "$t" ] && cp -f "$t" "$hdir/"
  done
  _ZEMTAR_INSTALLED=1
  if ! wine regsvr32 "$ZEMTAR_SERVER_DLL_WIN" >/dev/null 2>&1; then
    _zemtar_log "regsvr32 of $ZEMTAR_SERVER_DLL_WIN failed"
    return 1
  fi
}

# The graphics driver the prefix's registry names, or nothing. Read with no
# wineserver running, when user.reg is up to date.
_zemtar_graphics_in_prefix() {
  [ -f "$WINEPREFIX/user.reg" ] || return 0
  awk '/^\[/ { in_drivers = ($1 == "[Software\\\\Wine\\\\Drivers]") }
       in_drivers && /^"Graphics"=/ { v = $0; sub(/^"Graphics"="/, "", v); sub(/"$/, "", v); print v }' \
    "$WINEPREFIX/user.reg"
}

# Boots the prefix once, starts the run's wineserver, sets the graphics
# driver and the host's settings, and puts back the host's folder as a fresh
# installation leaves it. Optional argument: the graphics mode.
zemtar_wine_prepare() {
  [ -n "${1:-}" ] && ZEMTAR_WINE_GRAPHICS=$1
  command -v wine >/dev/null || { _zemtar_log "wine is not installed"; return 1; }
  _zemtar_boot_prefix || return 1
  # A server left over from an aborted run may hold the other graphics driver.
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  _ZEMTAR_GRAPHICS_FOUND=$(_zemtar_graphics_in_prefix)
  wineserver -p || return 1
  _zemtar_registry || return 1
  # The programs Wine started for the import (explorer, services) keep the
  # graphics driver they found; on a new prefix that is none at all, and
  # every window of the first session would fail. Start afresh.
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  wineserver -p || return 1
  zemtar_reset_host
  rm -rf "$(zemtar_unix_path "C:\\users\\$ZEMTAR_WINE_USER\\AppData\\Roaming\\ZEMTAR")"
}

# Tessellor's settings for a session that must not reach any tile server:
# the offline geography (and its empty cache) only.
zemtar_renderer_offline() {
  local dir
  dir=$(zemtar_unix_path "C:\\users\\$ZEMTAR_WINE_USER\\AppData\\Roaming\\ZEMTAR\\tessellor")
  mkdir -p "$dir" && printf '[Map]\r\nOfflineOnly=1\r\n' >"$dir/tessellor.ini"
}

# zemtar_wine_prepare, then (re)installs the host stand-in and the server.
zemtar_wine_up() {
  zemtar_wine_prepare "$@" && _zemtar_install
}

# Leaves the prefix as a hand-run session expects it: the graphics driver it
# had before zemtar_wine_prepare (null for a prefix that named none) and the
# built renderer in the renderer's place, when this run installed it.
_zemtar_restore() {
  local want=${_ZEMTAR_GRAPHICS_FOUND:-null}
  if [ -n "${_ZEMTAR_GRAPHICS_FOUND+set}" ] && [ "$want" != "$ZEMTAR_WINE_GRAPHICS" ]; then
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d "$want" /f >/dev/null 2>&1 ||
      _zemtar_log "could not put back the graphics driver $want"
  fi
  if [ -n "${_ZEMTAR_INSTALLED:-}" ] && [ -f "$ZEMTAR_WIN64_DIR/tessellor.exe" ]; then
    local renderer
    renderer=$(zemtar_unix_path "$ZEMTAR_RENDERER_WIN")
    cmp -s "$ZEMTAR_WIN64_DIR/tessellor.exe" "$renderer" ||
      { mkdir -p "$(dirname "$renderer")" && cp -f "$ZEMTAR_WIN64_DIR/tessellor.exe" "$renderer"; }
  fi
}

zemtar_wine_down() {
  _zemtar_restore
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
}

# zemtar_wine_down when the script ends, however it ends.
zemtar_wine_trap() {
  trap zemtar_wine_down EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -u
  case "${1:-}" in
    up) zemtar_wine_up "${2:-}" ;;
    prepare) zemtar_wine_prepare "${2:-}" ;;
    down) zemtar_wine_down ;;
    *) sed -n '2,11p' "$0"; exit 2 ;;
  esac
fi
