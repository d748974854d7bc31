#!/usr/bin/env bash
# End-to-end tests: the 64-bit server and maphost under Wine, driven by the
# native GoogleTest program zemtar_e2e. Extra arguments go to that program
# (e.g. --gtest_filter=Foundation.*).
#   ZEMTAR_NATIVE_DIR (build/native), ZEMTAR_WIN64_DIR (build/win64),
#   ZEMTAR_WINEPREFIX (build/wineprefix)
set -uo pipefail
cd "$(dirname "$0")/.."
source tests/wine_env.sh

bin=${ZEMTAR_NATIVE_DIR:-$ZEMTAR_ROOT/build/native}/zemtar_e2e
if [ ! -x "$bin" ]; then
  echo "e2e: $bin is not built"
  exit 1
fi

zemtar_wine_trap
if ! zemtar_wine_up null; then
  echo "e2e: the Wine environment could not be set up"
  exit 1
fi
"$bin" "$@"
