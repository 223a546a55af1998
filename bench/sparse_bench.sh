#!/bin/bash
# sparse_bench.sh: streams a 2 GiB sparse file holding 128 MiB of data through
# `sparlo | unsparlo` and, in the same run, copies it with `cp --sparse=always`
# and through `tar -S` (archive to a pipe, extract), each ending with `sync`
# of its copy; every contender runs three times, interleaved, and the best of
# the three is kept. Prints the times and the ratios (ours / reference; below
# 1 means we are faster).
#
#   bench/sparse_bench.sh [build-dir [baseline-build-dir]]
#
# The tools are built in the build directory first (Release). With a baseline
# build directory (an older tree built the same way), its sparlo and unsparlo
# run in the same rounds and are printed as "before". Work files go under
# $TMPDIR (default /tmp) and are removed at the end. Needs about 512 MiB of
# free space.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/build_targets.sh"
build=${1:-$root/build/release}
baseline=${2:-}
bench_build "$build" sparlo unsparlo
sparlo=$build/tools/sparlo/sparlo
unsparlo=$build/tools/sparlo/unsparlo
if [[ -n $baseline ]]; then
    cmake --build "$baseline" --target sparlo unsparlo >/dev/null
fi
rounds=3

work=$(mktemp -d "${TMPDIR:-/tmp}/sparse_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# 128 extents of 1 MiB random data, one every 16 MiB, in a 2 GiB file.
src=$work/src
truncate -s 2G "$src"
for ((i = 0; i < 128; i++)); do
    dd if=/dev/urandom of="$src" bs=1M count=1 seek=$((i * 16)) conv=notrunc status=none
done
sync "$src"
cat "$src" >/dev/null   # the same warm page cache for every contender

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
allocated() { du -k "$1" | cut -f1; }

run() {   # name out-file command...
    local name=$1 out=$2
    shift 2
    rm -rf "$out"
    local t0 t1
    t0=$(now)
    "$@"
    sync "$out"
    t1=$(now)
    cmp "$src" "$out"
    local t
    t=$(elapsed "$t0" "$t1")
    printf '%-24s %8s s   %7s KiB allocated\n' "$name" "$t" "$(allocated "$out")" >&2
    echo "$t"
}

ours() { "$sparlo" "$src" | "$unsparlo" "$work/ours"; }
ours_4k() { "$sparlo" -b 4096 "$src" 2>/dev/null | "$unsparlo" "$work/ours4k"; }
before() { "$baseline/tools/sparlo/sparlo" "$src" | "$baseline/tools/sparlo/unsparlo" "$work/before"; }
copy_cp() { cp --sparse=always "$src" "$work/cp"; }
copy_tar() { mkdir -p "$work/tar"; tar -S -cf - -C "$work" src | tar -xf - -C "$work/tar"; }
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }'; }

echo "2 GiB file, 128 MiB of data, $(allocated "$src") KiB allocated" >&2
t_ours='' t_ours4k='' t_before='' t_cp='' t_tar=''
for ((r = 0; r < rounds; r++)); do
    t_ours=$(min "$t_ours" "$(run "sparlo | unsparlo" "$work/ours" ours)")
    t_cp=$(min "$t_cp" "$(run "cp --sparse=always" "$work/cp" copy_cp)")
    t_ours4k=$(min "$t_ours4k" "$(run "sparlo -b 4096 | unsparlo" "$work/ours4k" ours_4k)")
    t_tar=$(min "$t_tar" "$(run "tar -S | tar -x" "$work/tar/src" copy_tar)")
    if [[ -n $baseline ]]; then
        t_before=$(min "$t_before" "$(run "before: sparlo | unsparlo" "$work/before" before)")
    fi
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "best of $rounds: sparlo|unsparlo $t_ours s, sparlo -b 4096|unsparlo $t_ours4k s, cp $t_cp s, tar $t_tar s"
echo "ratio sparlo|unsparlo / cp --sparse=always: $(ratio "$t_ours" "$t_cp")"
echo "ratio sparlo|unsparlo / tar -S:             $(ratio "$t_ours" "$t_tar")"
echo "ratio sparlo -b 4096|unsparlo / cp:         $(ratio "$t_ours4k" "$t_cp")"
echo "ratio sparlo -b 4096|unsparlo / tar -S:     $(ratio "$t_ours4k" "$t_tar")"
if [[ -n $baseline ]]; then
    echo "before: sparlo|unsparlo $t_before s"
    echo "ratio before / cp --sparse=always:          $(ratio "$t_before" "$t_cp")"
fi
