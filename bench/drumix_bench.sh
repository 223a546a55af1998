#!/bin/bash
# drumix_bench.sh: one run, on the same data, of
#   1. the LZW block packer against `compress -b13` (MB/s of input), and
#   2. `drumix` without packing against `dd bs=1M` reading the same file,
# printing each pair and its ratio (ours / reference: above 1 means we are
# faster for MB/s, below 1 means we are faster for times).
#
#   bench/drumix_bench.sh [build-dir]      (default build/release)
#
# drumix runs inside testing/nsrun (its label file and its shared-memory
# segment stay private). drumix ends with fixed waits for the console (2 s
# with -O and a numbered output descriptor); the time reported for it is the
# run's time less those 2 s. Work files go under the build directory and are
# removed at the end; about 1.2 GiB of free space is needed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
if [[ ! -f $build/build.ninja ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target drumix drumix_lzw_bench >/dev/null
drumix=$build/tools/drumix/drumix
lzw=$build/tools/drumix/drumix_lzw_bench
compress=/usr/bin/compress

work=$(mktemp -d "$build/drumix_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

# 1. LZW: 64 MiB of mixed data (text, binary records, zero runs, random).
text=$work/lzw.dat
for ((i = 0; i < 40; i++)); do cat "$root"/tools/drumix/*.cc "$root"/runtime/*.cc; done > "$work/t"
python3 - "$work/t" "$text" <<'PY'
import os, random, struct, sys
random.seed(1)
src = open(sys.argv[1], 'rb').read()
out = bytearray()
while len(out) < 64 << 20:
    k = random.randrange(4)
    if k == 0:
        p = random.randrange(len(src) - 65536); out += src[p:p + 65536]
    elif k == 1:
        out += b''.join(struct.pack('<IIH', i, i * 7, random.randrange(100)) for i in range(4096))
    elif k == 2:
        out += bytes(random.randrange(1, 32768))
    else:
        out += os.urandom(8192)
open(sys.argv[2], 'wb').write(out[:64 << 20])
PY
cat "$text" >/dev/null
read -r ours_mbs _ ours_out < <("$lzw" "$text")
t0=$(now); "$compress" -b13 -c < "$text" > "$work/ref.Z" || true; t1=$(now)
ref_s=$(elapsed "$t0" "$t1")
ref_mbs=$(awk -v s="$ref_s" 'BEGIN { printf "%.1f", 64 / s }')
ref_out=$(stat -c %s "$work/ref.Z")
printf 'LZW packing, 64 MiB mixed data:\n'
printf '  blk_compress     %8s MB/s  (%s bytes out, per 120 KiB block)\n' "$ours_mbs" "$ours_out"
printf '  compress -b13    %8s MB/s  (%s bytes out, one stream)\n' "$ref_mbs" "$ref_out"
printf '  ratio (ours/ref) %8s\n' "$(awk -v a="$ours_mbs" -v b="$ref_mbs" 'BEGIN { printf "%.2f", a / b }')"

# 2. Image without packing: 1 GiB, one quarter random, the rest zeros and text.
dev=$work/dev.img
for ((i = 0; i < 64; i++)); do
    head -c 4M /dev/urandom; head -c 8M /dev/zero; head -c 4M "$text"
done > "$dev"
cat "$dev" >/dev/null
t0=$(now); dd if="$dev" of=/dev/null bs=1M status=none; t1=$(now)
dd_s=$(elapsed "$t0" "$t1")
# Timed inside the namespaces, so that setting them up is not counted.
read -r t0 t1 < <("$root/testing/nsrun" --tmpfs /tmp -- bash -c \
    't0=$(date +%s.%N); "$0" -q -O -f 3 "$1" 3>/dev/null 2>/dev/null; echo "$t0 $(date +%s.%N)"' \
    "$drumix" "$dev")
raw_s=$(elapsed "$t0" "$t1")
ours_s=$(awk -v r="$raw_s" 'BEGIN { printf "%.3f", r - 2 }')
printf 'Imaging 1 GiB (25%% random, 50%% zeros, 25%% mixed), no packing:\n'
printf '  drumix           %8s s  (run %s s less the 2 s end wait)\n' "$ours_s" "$raw_s"
printf '  dd bs=1M         %8s s\n' "$dd_s"
printf '  ratio (ours/ref) %8s\n' "$(awk -v a="$ours_s" -v b="$dd_s" 'BEGIN { printf "%.2f", a / b }')"
