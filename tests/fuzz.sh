#!/usr/bin/env bash
# Runs the renderer's libFuzzer targets built in build/fuzz (./run fuzz
# builds them), one after the other, each for SECONDS (default 60):
#   tests/fuzz.sh [SECONDS] [TARGET...]     e.g. tests/fuzz.sh 600 mapfile
# Each target keeps its corpus in build/fuzz/fuzzing/corpus/TARGET (it grows
# from run to run), starts from the seeds (tessellor/fuzz/seeds/TARGET, the
# test map files, pictures made here) and writes what crashes it to
# build/fuzz/fuzzing/crashes/TARGET-*. Prints each target's runs, speed and
# coverage; fails when a target crashed.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
SECONDS_EACH=${1:-60}
shift || true
BUILD=$ROOT/build/fuzz
WORK=$BUILD/fuzzing
mkdir -p "$WORK/crashes" "$WORK/seeds"

# Tiles for the picture parsers: PNGs of each colour type and bit depth, and
# the heads of JPEG frames.
make_picture_seeds() {
  local dir=$1
  mkdir -p "$dir"
  python3 - "$dir" <<'EOF'
import struct, sys, zlib
out = sys.argv[1]
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
def png(name, side, colour, depth, row, extra=b"", interlace=0):
    head = struct.pack(">IIBBBBB", side, side, depth, colour, 0, 0, interlace)
    raw = b"".join(b"\0" + row for _ in range(side))
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + extra
    data += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    open("%s/%s.png" % (out, name), "wb").write(data)
png("rgba", 256, 6, 8, bytes([10, 20, 30, 255]) * 256)
png("rgb", 256, 2, 8, bytes([200, 100, 50]) * 256)
png("gray16", 256, 0, 16, bytes([1, 2]) * 256)
png("palette", 256, 3, 4, bytes([0x12]) * 128,
    chunk(b"PLTE", bytes(range(48))) + chunk(b"tRNS", bytes([0, 128])))
png("interlaced", 256, 2, 8, bytes([5, 6, 7]) * 256, interlace=1)
png("small", 16, 6, 8, bytes([1, 2, 3, 4]) * 16)
jpeg = bytes.fromhex("ffd8ffe000104a46494600010100000100010000ffdb004300") + bytes([16]) * 64
for sof in (0xC0, 0xC2):
    frame = bytes.fromhex("ff%02x0011080100010003012200021101031101" % sof)
    open("%s/jpeg-%02x.jpg" % (out, sof), "wb").write(jpeg + frame + bytes.fromhex("ffd9"))
EOF
}

seeds_of() {
  local name=$1 dir=$WORK/seeds/$1
  rm -rf "$dir"
  mkdir -p "$dir"
  case $name in
    mapfile) cp tessellor/tests/mapfiles/*.map "$dir"/ ;;
    png | tile_header) make_picture_seeds "$dir" ;;
  esac
  if [ -d "tessellor/fuzz/seeds/$name" ]; then cp "tessellor/fuzz/seeds/$name"/* "$dir"/; fi
  echo "$dir"
}

targets=("$@")
if ((${#targets[@]} == 0)); then
  for exe in "$BUILD"/tessellor_fuzz_*; do
    [ -x "$exe" ] && targets+=("${exe##*/tessellor_fuzz_}")
  done
fi
if ((${#targets[@]} == 0)); then
  echo "no fuzz targets in $BUILD (./run fuzz builds them)" >&2
  exit 1
fi

status=0
summary=()
for name in "${targets[@]}"; do
  exe=$BUILD/tessellor_fuzz_$name
  [ -x "$exe" ] || { echo "no target $name" >&2; status=1; continue; }
  corpus=$WORK/corpus/$name
  mkdir -p "$corpus"
  seeds=$(seeds_of "$name")
  dict=()
  [ -f "tessellor/fuzz/$name.dict" ] && dict=(-dict="tessellor/fuzz/$name.dict")
  log=$WORK/$name.log
  echo "== fuzzing $name for ${SECONDS_EACH}s (log: $log)"
  rc=0
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
    nice "$exe" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="$WORK/crashes/$name-" \
    "${dict[@]}" "$corpus" "$seeds" >"$log" 2>&1 || rc=$?
  runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' || true)
  speed=$(grep -oE 'stat::average_exec_per_sec: *[0-9]+' "$log" | grep -oE '[0-9]+$' || true)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(echo "$last" | grep -oE 'cov: [0-9]+' | grep -oE '[0-9]+' || true)
  ft=$(echo "$last" | grep -oE 'ft: [0-9]+' | grep -oE '[0-9]+' || true)
  files=$(find "$corpus" -type f | wc -l)
  line="$name: ${runs:-?} runs, ${speed:-?} execs/s, coverage ${cov:-?} edges (${ft:-?} features), corpus $files files"
  if [ "$rc" != 0 ]; then
    line="$line; FAILED (exit $rc): $(grep -m1 -E 'ERROR|runtime error|Timeout|out-of-memory' "$log" || echo see log)"
    status=1
  fi
  echo "$line"
  summary+=("$line")
done
echo "== fuzzing done"
printf '%s\n' "${summary[@]}"
exit $status
