#!/usr/bin/env bash
# The shipped 32-bit files (build/win32) under 32-bit Wine, as every user
# runs them: the server's and the renderer's end-to-end suites (the renderer's
# against its loopback tile server), and the 32-bit setup program, silently,
# with its uninstaller. 32-bit Wine runs in an i386 userland under QEMU
# (tests/wine32/userland.sh makes it once per machine; needs root). Extra
# arguments go to both suites (e.g. --gtest_filter=Map.*).
#   ZEMTAR_WIN32_DIR (build/win32), ZEMTAR_NATIVE_DIR (build/native),
#   ZEMTAR_I386_DIR (/var/cache/zemtar-i386)
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

if ! bash tests/wine32/userland.sh make; then
  echo "test32: 32-bit Wine could not be set up"
  exit 1
fi
# Every wine, wineserver, wineboot and winepath of the tests, the native test
# programs' included, is the userland's.
export PATH=$ROOT/tests/wine32/bin:$PATH
export ZEMTAR_WIN64_DIR=${ZEMTAR_WIN32_DIR:-$ROOT/build/win32}
export ZEMTAR_WINEPREFIX=$ROOT/build/wineprefix32
export ZEMTAR_SETUP_PREFIX=$ROOT/build/wineprefix32-setup
export ZEMTAR_SETUP_ARCH=win32

status=0
# A 64-bit Wine in their place would pass the tests without proving anything.
version=$(wine --version 2>&1) || { echo "test32: wine does not start: $version"; exit 1; }
echo "== 32-bit Wine: $version (QEMU $(sed -n 's/^interpreter //p' /proc/sys/fs/binfmt_misc/qemu-i386))"
is_32bit_prefix() {  # PREFIX: made by 32-bit Wine (no 64-bit system folder)
  [ -d "$1/drive_c/windows/system32" ] && [ ! -d "$1/drive_c/windows/syswow64" ]
}

# The server's suite beside the renderer's and then the setup program's
# (about as long together), each emulated program on a core of its own, in
# prefixes of their own. Arguments are for the suites: the setup program
# runs only without them.
source tests/side_by_side.sh
renderer_prefix=$ROOT/build/wineprefix32-renderer
args=""
(($# == 0)) || args=$(printf ' %q' "$@")
second="rc=0
ZEMTAR_WINEPREFIX=$(printf '%q' "$renderer_prefix") bash tests/tessellor_e2e.sh$args || rc=1"
if (($# == 0)); then
  second+='
echo "== 32-bit setup program"
bash tests/setup_test.sh || rc=1'
fi
second+='
exit $rc'
side_by_side "server end-to-end tests, 32-bit" "bash tests/e2e.sh$args" \
  "renderer end-to-end tests, 32-bit" "$second" || status=1
prefixes=("$ZEMTAR_WINEPREFIX" "$renderer_prefix")
(($# == 0)) && prefixes+=("$ZEMTAR_SETUP_PREFIX")
for prefix in "${prefixes[@]}"; do
  is_32bit_prefix "$prefix" || { echo "test32: $prefix is not a 32-bit Wine prefix"; status=1; }
done
((status == 0)) && echo "test32: all passed" || echo "test32: FAILED"
exit $status
