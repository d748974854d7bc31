#!/usr/bin/env bash
# The setup program: build it, and install or uninstall it silently in the
# current Wine prefix.
#
#   bash tests/setup.sh build win32|win64   prints the setup program's path
#   bash tests/setup.sh install [SETUP]     SETUP defaults to the win64 one
#   bash tests/setup.sh uninstall
#
# build needs the build tree (build/win32 or build/win64) made. install and
# uninstall run in WINEPREFIX (tests/wine_env.sh's ZEMTAR_WINEPREFIX when
# sourced from there) and keep their exit codes: 0 when all went well.
# Functions zemtar_setup_build / _install / _uninstall for scripts that
# source this file.

ZEMTAR_ROOT=${ZEMTAR_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}

zemtar_version() {
  sed -n 's/^#define ZEMTAR_VERSION_TEXT "\(.*\)"$/\1/p' "$ZEMTAR_ROOT/src/common/version.h"
}

# The setup program's path in the build tree of ARCH.
zemtar_setup_path() {
  printf '%s/build/%s/ZEMTARsvr-%s-setup.exe\n' "$ZEMTAR_ROOT" "$1" "$(zemtar_version)"
}

zemtar_setup_build() {  # win32|win64 [BUILD_DIR]
  local arch=$1 dir=${2:-$ZEMTAR_ROOT/build/$1} out log
  case $arch in win32 | win64) ;; *) echo "setup: unknown architecture '$arch'" >&2; return 2 ;; esac
  command -v makensis >/dev/null || { echo "setup: makensis is not installed (package nsis)" >&2; return 1; }
  local f
  for f in zemtarsvr.dll initZEMTARsvr.exe tessellor.exe zemtarsvr.html; do
    [ -f "$dir/$f" ] || { echo "setup: $dir/$f is missing: build the $arch tree first" >&2; return 1; }
  done
  # makensis takes relative paths from the script's folder.
  dir=$(cd "$dir" && pwd)
  out=$(zemtar_setup_path "$arch")
  log=$(mktemp)
  if ! makensis -V2 -DARCH="$arch" -DBUILD_DIR="$dir" -DOUT_FILE="$out" \
    "$ZEMTAR_ROOT/installer/zemtarsvr.nsi" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
  printf '%s\n' "$out"
}

# The uninstaller's Windows path, from the uninstall key the setup wrote.
_zemtar_uninstaller() {
  wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\ZEMTARsvr' \
    /v UninstallString 2>/dev/null | tr -d '\r' |
    sed -n 's/^ *UninstallString *REG_SZ *"\(.*\)"$/\1/p'
}

zemtar_setup_install() {  # [SETUP]
  local setup=${1:-$(zemtar_setup_path win64)}
  [ -f "$setup" ] || { echo "setup: $setup is missing: run 'tests/setup.sh build win64'" >&2; return 1; }
  wine "$setup" /S
}

# The uninstaller copies itself to the temporary folder and runs from there,
# so it can delete itself; wait for that copy. Running it in place (_?=) would
# leave the uninstaller behind.
zemtar_setup_uninstall() {
  local uninstaller exe
  uninstaller=$(_zemtar_uninstaller)
  [ -n "$uninstaller" ] || { echo "setup: ZEMTARsvr is not installed in $WINEPREFIX" >&2; return 1; }
  exe=$(winepath -u "$uninstaller" 2>/dev/null)
  wine "$uninstaller" /S || return
  local deadline=$((SECONDS + 60))
  while ((SECONDS < deadline)); do
    [ -z "$(_zemtar_uninstaller)" ] && [ ! -e "$exe" ] && return 0
    sleep 0.2
  done
  echo "setup: the uninstaller did not finish within 60 s" >&2
  return 1
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -u
  export WINEPREFIX=${WINEPREFIX:-${ZEMTAR_WINEPREFIX:-$ZEMTAR_ROOT/build/wineprefix}}
  export WINEDEBUG=${WINEDEBUG:--all}
  export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}
  case "${1:-}" in
    build) zemtar_setup_build "${2:-}" ;;
    install) zemtar_setup_install "${2:-}" ;;
    uninstall) zemtar_setup_uninstall ;;
    *) sed -n '2,13p' "$0"; exit 2 ;;
  esac
fi
