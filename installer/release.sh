#!/usr/bin/env bash
# Builds the release archive from the 32-bit build tree: the setup program,
# the same files unpacked for installing by hand, README.txt and SHA256SUMS.
#   bash installer/release.sh [WIN32_DIR]   (default build/win32)
# Prints the archive's path: build/release/ZEMTARsvr-<version>.zip.
set -euo pipefail
cd "$(dirname "$0")/.."
source tests/setup.sh

dir=${1:-build/win32}
version=$(zemtar_version)
name=ZEMTARsvr-$version
out=build/release
stage=$out/$name

grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$dir/CMakeCache.txt" 2>/dev/null || {
  echo "release: $dir is not a Release build" >&2
  exit 1
}
setup=$(zemtar_setup_build win32 "$dir")

rm -rf "$stage" "$out/$name.zip"
mkdir -p "$stage/Map Server" "$stage/Tessellor"
cp "$setup" "$stage/"
cp "$dir/zemtarsvr.dll" "$dir/initZEMTARsvr.exe" "$dir/zemtarsvr.html" docs/licence.txt \
  "$stage/Map Server/"
cp "$dir/tessellor.exe" "$stage/Tessellor/"
[ -f "$dir/geography.dat" ] && cp "$dir/geography.dat" "$stage/Tessellor/"
# Windows' Notepad before Windows 10 shows a text without CRs on one line.
sed -e "s/@ZEMTAR_VERSION@/$version/g" -e 's/$/\r/' docs/README.txt >"$stage/README.txt"
(cd "$stage" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort |
  while IFS= read -r f; do sha256sum "$f"; done >SHA256SUMS)
# Fixed times and order: the same tree gives the same archive.
find "$stage" -exec touch -h -d "@$(git log -1 --format=%ct 2>/dev/null || echo 0)" {} +
(cd "$out" && find "$name" | LC_ALL=C sort | zip -q -X -@ "$name.zip")
echo "$out/$name.zip"
