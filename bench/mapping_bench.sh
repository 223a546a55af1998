#!/bin/bash
# mapping_bench.sh: times zqmdconfig's mapping of found disks onto missing
# saved ones (MapFoundToMissingDevices, bench/mapping_bench.cc) with this
# tree and with an earlier commit (by default the one before the final check
# over the settled pairs was added), in one run, on descriptions made in
# memory:
#   - shrunk K: K saved disks whose own disk has come up under another saved
#     disk's name and shrunk below their record, the other disk gone, and a
#     new disk under the old name of each (2K+1 saved disks, one in place);
#     every such disk is kept on its own disk in turn, so that the record
#     left there takes the new disk; K = 100, 200, 500;
#   - crossed 500: the same with the new disks' names in the other order,
#     where each disk kept on its own disk pairs every record before it
#     again;
#   - in place N: N saved disks, all found as they were (the reference
#     layout of the same size: its cost is the check alone); N = 2K+1 and
#     2,001.
# Prints each time (best of $ROUNDS runs, default 3), the ratio now / before,
# the cost per saved disk now, and the ratio of each layout to the layout in
# place of the same size: near-linear growth keeps the cost per saved disk
# and that ratio about flat from K=100 to K=500.
#
#   bench/mapping_bench.sh [build-dir [before-commit]]   (default build/release)
#
# The earlier commit is exported with git archive into the build directory,
# built there (release) with this tree's driver, and removed at the end. An
# earlier commit whose mapping costs the cube of the disks takes minutes at
# K=500: ROUNDS=1 keeps it to one run each.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/build_targets.sh"
build=${1:-$root/build/release}
before=${2:-$(git -C "$root" log --format=%H -S RecordsOnAnothersDisk -- mdconfig/mapping.cc | tail -n 1)^}
before=$(git -C "$root" rev-parse --short "$before")
rounds=${ROUNDS:-3}
bench_build "$build" zq_mapping_bench
build=$(cd "$build" && pwd -P)

work=$(mktemp -d "$build/mapping_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
git -C "$root" archive "$before" | tar -x -C "$work/src"
cp "$root/bench/mapping_bench.cc" "$work/src/bench/"
grep -q zq_mapping_bench "$work/src/mdconfig/CMakeLists.txt" ||
    sed -n '/^# The mapping.s speed driver/,/^target_link_libraries(zq_mapping_bench/p' \
        "$root/mdconfig/CMakeLists.txt" >>"$work/src/mdconfig/CMakeLists.txt"
(root=$work/src && bench_build "$work/build" zq_mapping_bench)
then_bench=$work/build/mdconfig/zq_mapping_bench
now_bench=$build/mdconfig/zq_mapping_bench

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3g", a / b }'; }
per_disk() { awk -v s="$1" -v n="$2" 'BEGIN { printf "%.1f", s * 1e6 / n }'; }

# run BENCH LAYOUT COUNT: "<seconds> <saved disks> <pairs>"; ends the script
# when the pairs are not what the layout makes.
run() {
    local out
    out=$("$1" "$2" "$3" "$rounds")
    read -r _ _ pairs <<<"$out"
    if [[ $2 != inplace && $pairs != "$3" || $2 == inplace && $pairs != 0 ]]; then
        echo "$1 $2 $3 gave $pairs pairs" >&2
        exit 1
    fi
    echo "$out"
}

printf 'before: %s; best of %s runs each\n' "$before" "$rounds"
printf '%-16s %7s %12s %12s %8s %14s %10s\n' layout disks "before (s)" "now (s)" now/bef "now/disk (us)" "/in place"
declare -A per
line() {
    local name=$1 layout=$2 count=$3 then now disks inplace
    read -r then disks _ < <(run "$then_bench" "$layout" "$count")
    read -r now _ _ < <(run "$now_bench" "$layout" "$count")
    read -r inplace _ _ < <(run "$now_bench" inplace "$disks")
    per[$name]=$(per_disk "$now" "$disks")
    printf '%-16s %7d %12s %12s %8s %14s %10s\n' "$name" "$disks" "$then" "$now" "$(ratio "$now" "$then")" \
        "${per[$name]}" "$(ratio "$now" "$inplace")"
}
for k in 100 200 500; do line "shrunk K=$k" shrunk "$k"; done
line "crossed K=500" crossed 500
for n in 201 1001 2001; do line "in place $n" inplace "$n"; done
printf 'now per saved disk, shrunk K=100 -> K=500: %s -> %s us, ratio %s (1 is linear)\n' \
    "${per[shrunk K=100]}" "${per[shrunk K=500]}" "$(ratio "${per[shrunk K=500]}" "${per[shrunk K=100]}")"
