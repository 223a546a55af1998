#!/bin/bash
# checksum_bench.sh: one run, on the same 256 MiB of random data, of
#   1. our MD4 stream checksum against `openssl dgst -md4` (legacy provider),
#   2. our Adler-32 stream checksum against Python's zlib.adler32,
#   3. our CRC-32 (Crc32Update: carry-less multiplication folding where the
#      processor has it, zlib's crc32_z for the rest) against Python's
#      zlib.crc32, with zlib's crc32_z called alone from C beside them,
# printing MB/s (10^6 bytes per second) of each and the ratio ours / reference
# (above 1: ours is faster). Every figure is the best of three runs. Our
# checksums and Python's adler32 and crc32 are timed over data already in
# memory; openssl reads the file from the page cache (the file is read once
# beforehand), so its figure includes that read. The results of each pair are
# checked against each other.
#
#   bench/checksum_bench.sh [build-dir]      (default build/release)
#
# The data file goes under the build directory and is removed at the end.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/build_targets.sh"
build=${1:-$root/build/release}
bench_build "$build" zq_checksum_bench
bench=$build/daemon/checksum/zq_checksum_bench
openssl=/usr/bin/openssl

work=$(mktemp -d "$build/checksum_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
data=$work/data
head -c 256M /dev/urandom > "$data"
cat "$data" >/dev/null

now() { date +%s.%N; }
mbs() { awk -v s="$1" 'BEGIN { printf "%.1f", 268.435456 / s }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# Our digest text from the usual hex text: each 4-byte group read little-endian.
words() { sed -E 's/(..)(..)(..)(..)/\4\3\2\1+/g; s/\+$//' <<<"$1"; }

read -r md4_mbs adler_mbs crc_mbs zlib_crc_mbs md4_text adler_text crc_text < <("$bench" "$data")
[[ -n $crc_text ]] || { echo "zq_checksum_bench failed" >&2; exit 1; }

printf 'MD4, 256 MiB random data:\n'
printf '  ChecksumUpdate   %8s MB/s\n' "$md4_mbs"
if "$openssl" dgst -md4 -provider legacy -provider default </dev/null >/dev/null 2>&1; then
    best=
    for i in 1 2 3; do
        t0=$(now)
        ref=$("$openssl" dgst -md4 -provider legacy -provider default -r "$data")
        t1=$(now)
        best=$(awk -v a="$t0" -v b="$t1" -v m="$best" 'BEGIN { s = b - a; print (m == "" || s < m) ? s : m }')
    done
    ref_mbs=$(mbs "$best")
    [[ $(words "${ref%% *}") == "$md4_text" ]] || { echo "MD4 digests differ" >&2; exit 1; }
    printf '  openssl dgst     %8s MB/s\n' "$ref_mbs"
    printf '  ratio (ours/ref) %8s\n' "$(ratio "$md4_mbs" "$ref_mbs")"
else
    printf '  openssl dgst     (MD4 unavailable: no legacy provider)\n'
fi

read -r py_s py_text py_crc_s py_crc_text < <(python3 - "$data" <<'PY'
import sys, time, zlib
data = open(sys.argv[1], 'rb').read()
out = []
for fn in (zlib.adler32, zlib.crc32):
    best = None
    for _ in range(3):
        t0 = time.perf_counter()
        value = fn(data)
        s = time.perf_counter() - t0
        best = s if best is None else min(best, s)
    out.append(f"{best:.6f} {value:08x}")
print(" ".join(out))
PY
)
[[ $py_text == "$adler_text" ]] || { echo "Adler-32 values differ" >&2; exit 1; }
py_mbs=$(mbs "$py_s")
printf 'Adler-32, 256 MiB random data:\n'
printf '  ChecksumUpdate   %8s MB/s\n' "$adler_mbs"
printf '  zlib.adler32     %8s MB/s\n' "$py_mbs"
printf '  ratio (ours/ref) %8s\n' "$(ratio "$adler_mbs" "$py_mbs")"

[[ $py_crc_text == "$crc_text" ]] || { echo "CRC-32 values differ" >&2; exit 1; }
py_crc_mbs=$(mbs "$py_crc_s")
printf 'CRC-32, 256 MiB random data:\n'
printf '  Crc32Update      %8s MB/s\n' "$crc_mbs"
printf '  crc32_z (C)      %8s MB/s\n' "$zlib_crc_mbs"
printf '  zlib.crc32       %8s MB/s\n' "$py_crc_mbs"
printf '  ratio (ours/ref) %8s\n' "$(ratio "$crc_mbs" "$py_crc_mbs")"
