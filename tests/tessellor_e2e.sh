#!/usr/bin/env bash
# End-to-end tests of the renderer: tessellor.exe under Wine against a tile
# server on the loopback interface, driven by the native GoogleTest program
# tessellor_e2e. Extra arguments go to that program
# (e.g. --gtest_filter=Placement.*).
#   ZEMTAR_NATIVE_DIR (build/native), ZEMTAR_WIN64_DIR (build/win64),
#   ZEMTAR_WINEPREFIX (build/wineprefix)
set -uo pipefail
cd "$(dirname "$0")/.."
source tests/wine_env.sh

bin=${ZEMTAR_NATIVE_DIR:-$ZEMTAR_ROOT/build/native}/tessellor_e2e
for f in "$bin" "$ZEMTAR_WIN64_DIR/tessellor.exe"; do
  if [ ! -f "$f" ]; then
    echo "tessellor e2e: $f is not built"
    exit 1
  fi
done

trap zemtar_wine_down EXIT
if ! zemtar_wine_up null; then
  echo "tessellor e2e: the Wine environment could not be set up"
  exit 1
fi
"$bin" "$@"
