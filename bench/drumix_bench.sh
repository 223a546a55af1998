#!/bin/bash
# drumix_bench.sh: one run, on the same data, of
#   1. the LZW block packer against `compress -b13` (MB/s of input), and
#   2. `drumix` without packing, and with -c (CRC-32), against `dd bs=1M`
#      reading the same file,
# each contender three times, interleaved, the best of the three kept; prints
# each pair and its ratio (ours / reference: above 1 means we are faster for
# MB/s, below 1 means we are faster for times).
#
#   bench/drumix_bench.sh [build-dir [baseline-build-dir]]
#
# build-dir defaults to build/release. With a baseline build directory (an
# older tree built the same way), its drumix and packer run in the same
# rounds and are printed as "before".
#
# drumix runs inside testing/nsrun (its label file and its shared-memory
# segment stay private). drumix ends with fixed waits for the console (2 s
# with -O and a numbered output descriptor); the time reported for it is the
# run's time less those 2 s. Work files go under the build directory and are
# removed at the end; about 1.2 GiB of free space is needed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/build_targets.sh"
build=${1:-$root/build/release}
baseline=${2:-}
bench_build "$build" drumix drumix_lzw_bench
if [[ -n $baseline ]]; then
    cmake --build "$baseline" --target drumix drumix_lzw_bench >/dev/null
fi
compress=/usr/bin/compress
rounds=3

work=$(mktemp -d "$build/drumix_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }'; }
max() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 > a + 0) ? b : a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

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
ours_mbs='' before_mbs='' ref_mbs=''
for ((r = 0; r < rounds; r++)); do
    read -r mbs _ ours_out < <("$build/tools/drumix/drumix_lzw_bench" "$text")
    ours_mbs=$(max "$ours_mbs" "$mbs")
    if [[ -n $baseline ]]; then
        read -r mbs _ _ < <("$baseline/tools/drumix/drumix_lzw_bench" "$text")
        before_mbs=$(max "$before_mbs" "$mbs")
    fi
    t0=$(now); "$compress" -b13 -c < "$text" > "$work/ref.Z" || true; t1=$(now)
    ref_mbs=$(max "$ref_mbs" "$(awk -v s="$(elapsed "$t0" "$t1")" 'BEGIN { printf "%.1f", 64 / s }')")
done
ref_out=$(stat -c %s "$work/ref.Z")
printf 'LZW packing, 64 MiB mixed data, best of %d:\n' "$rounds"
printf '  blk_compress     %8s MB/s  (%s bytes out, per 120 KiB block)\n' "$ours_mbs" "$ours_out"
[[ -n $baseline ]] && printf '  before           %8s MB/s\n' "$before_mbs"
printf '  compress -b13    %8s MB/s  (%s bytes out, one stream)\n' "$ref_mbs" "$ref_out"
printf '  ratio (ours/ref) %8s\n' "$(ratio "$ours_mbs" "$ref_mbs")"
[[ -n $baseline ]] && printf '  ratio (before/ref) %6s\n' "$(ratio "$before_mbs" "$ref_mbs")"

# 2. Image: 1 GiB, one quarter random, the rest zeros and text.
dev=$work/dev.img
for ((i = 0; i < 64; i++)); do
    head -c 4M /dev/urandom; head -c 8M /dev/zero; head -c 4M "$text"
done > "$dev"
cat "$dev" >/dev/null

# Seconds of one drumix run (flags in $2) less the 2 s end wait, timed inside
# the namespaces so that setting them up is not counted.
drumix_time() {
    local t0 t1
    read -r t0 t1 < <("$root/testing/nsrun" --tmpfs /tmp -- bash -c \
        't0=$(date +%s.%N); "$0" -q -O $1 -f 3 "$2" 3>/dev/null 2>/dev/null; echo "$t0 $(date +%s.%N)"' \
        "$1" "$2" "$dev")
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a - 2 }'
}

dd_s='' plain_s='' crc_s='' plain_before='' crc_before=''
for ((r = 0; r < rounds; r++)); do
    t0=$(now); dd if="$dev" of=/dev/null bs=1M status=none; t1=$(now)
    dd_s=$(min "$dd_s" "$(elapsed "$t0" "$t1")")
    plain_s=$(min "$plain_s" "$(drumix_time "$build/tools/drumix/drumix" "")")
    crc_s=$(min "$crc_s" "$(drumix_time "$build/tools/drumix/drumix" "-c")")
    if [[ -n $baseline ]]; then
        plain_before=$(min "$plain_before" "$(drumix_time "$baseline/tools/drumix/drumix" "")")
        crc_before=$(min "$crc_before" "$(drumix_time "$baseline/tools/drumix/drumix" "-c")")
    fi
done
printf 'Imaging 1 GiB (25%% random, 50%% zeros, 25%% mixed), best of %d (drumix less its 2 s end wait):\n' "$rounds"
printf '  drumix           %8s s\n' "$plain_s"
printf '  drumix -c        %8s s\n' "$crc_s"
if [[ -n $baseline ]]; then
    printf '  before           %8s s\n' "$plain_before"
    printf '  before -c        %8s s\n' "$crc_before"
fi
printf '  dd bs=1M         %8s s\n' "$dd_s"
printf '  ratio (ours/ref)    %8s  (-c: %s)\n' "$(ratio "$plain_s" "$dd_s")" "$(ratio "$crc_s" "$dd_s")"
if [[ -n $baseline ]]; then
    printf '  ratio (before/ref)  %8s  (-c: %s)\n' "$(ratio "$plain_before" "$dd_s")" "$(ratio "$crc_before" "$dd_s")"
fi
