#!/bin/bash
# mapping_bench.sh: times zqmdconfig's mapping of found disks onto missing
# saved ones (MapFoundToMissingDevices, bench/mapping_bench.cc) with this
# tree and with an earlier commit (by default the one before the list-order
# pass held the pairs behind a row that ends it), in one run, on
# descriptions made in memory:
#   - shrunk K: K saved disks whose own disk has come up under another saved
#     disk's name and shrunk below their record, the other disk gone, and a
#     new disk under the old name of each (2K+1 saved disks, one in place);
#     every such disk is kept on its own disk in turn, so that the record
#     left there takes the new disk; K = 100, 200, 500;
#   - crossed 500: the same with the new disks' names in the other order,
#     where each disk kept on its own disk pairs every record before it
#     again;
#   - graded, blocked and withhold K: the same kind of disks, with new disks
#     under names of their own whose sizes rise in small steps, so that
#     keeping a disk on its own disk moves every pair after it onto the new
#     disk before its own; every such keep is taken back, because a missing
#     disk listed before the records takes the disk it frees (graded), the
#     records are too large for any new disk (blocked), or their pair would
#     be withheld (withhold); K = 375, 750, 1500 (751 to 3,002 saved disks);
#   - unblock K: a missing disk listed first that fits no new disk until a
#     keep frees one, and K missing disks of graded sizes behind it that
#     each fit the next new disk; each keep unblocks the pass, pairs all K
#     behind it, gives the record left nothing and is taken back (3K+2
#     saved disks); twoblocks K, the same with a second such disk half-way
#     down (3K+3); freedlate K, the same as unblock with the disks a keep
#     frees listed after the graded new disks, so that the first disk takes
#     the freed one and those behind it get nothing (3K+2); standing K:
#     keeps that stand, each moving every pair after it, among pairs
#     withheld because saved disks in place keep the new disks' names
#     (3K+1); keepers K: shrunk's disks, each B taking by name a new disk
#     under its old kernel name, the Cs on new disks whose names missing
#     disks keep (and one a saved disk in place keeps), withheld; each keep
#     stands and moves every pair after it, and the missing disks end on
#     the disks under their own names (3K+2); K = 250, 500, 1000;
#   - in place N: N saved disks, all found as they were (the reference
#     layout of the same size: its cost is the check alone); N = 2K+1 and
#     2,001.
# The two trees run in turns, ROUNDS times each (default 5), each run on a
# description built anew; it prints the medians, the ratio now / before,
# the cost per saved disk now, the ratio of each layout to the layout in
# place of the same size, and for the layouts at three sizes the factor
# each doubling of the disks costs (2 is linear, 4 the square). The load
# average is printed before and after: above 1 the times are not
# comparable with a quiet machine's (the factors suffer less).
# MEASURE=instructions counts the instructions the mapping executes instead
# (valgrind's callgrind, one run each), which no load changes.
#
#   bench/mapping_bench.sh [build-dir [before-commit]]   (default build/release)
#
# The earlier commit is exported with git archive into the build directory,
# built there (release) with this tree's driver, and removed at the end. An
# earlier commit whose mapping costs the cube of the disks takes hours at
# these sizes: give it ROUNDS=1 and expect minutes even for shrunk K=500.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/build_targets.sh"
build=${1:-$root/build/release}
before=${2:-$(git -C "$root" log --format=%H -S BlockedRows -- mdconfig | tail -n 1)^}
before=$(git -C "$root" rev-parse --short "$before")
rounds=${ROUNDS:-5}
measure=${MEASURE:-time}
case $measure in
time) unit="s" per="us" ;;
instructions)
    unit="M instr"
    per="instr"
    rounds=1
    command -v valgrind >/dev/null || { echo "mapping_bench.sh: MEASURE=instructions needs valgrind" >&2; exit 1; }
    ;;
*) echo "mapping_bench.sh: MEASURE is time or instructions" >&2; exit 1 ;;
esac
bench_build "$build" zq_mapping_bench
build=$(cd "$build" && pwd -P)

work=$(mktemp -d "$build/mapping_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
bench_build_earlier "$before" "$work" bench/mapping_bench.cc "# The mapping.s speed driver" zq_mapping_bench
then_bench=$work/build/mdconfig/zq_mapping_bench
now_bench=$build/mdconfig/zq_mapping_bench

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3g", a / b }'; }
per_disk() { awk -v s="$1" -v n="$2" 'BEGIN { printf "%.3g", s * 1e6 / n }'; }
median() { tr ' ' '\n' | sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
load() { cut -d ' ' -f 1-3 /proc/loadavg; }

# run BENCH LAYOUT COUNT: "<cost> <saved disks>", the cost in seconds or in
# millions of instructions; ends the script when the mapping did not pair
# as the layout does (K pairs, K-1 for withhold, 2K-1 for keepers, none in
# place).
run() {
    local out pairs disks cost want=$3
    if [[ $measure == instructions ]]; then
        out=$(valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
            --toggle-collect='MapFoundToMissingDevices*' "$1" "$2" "$3" 1 2>/dev/null)
        cost=$(callgrind_annotate "$work/callgrind.out" 2>/dev/null |
            awk '/PROGRAM TOTALS/ { gsub(",", "", $1); printf "%.2f", $1 / 1e6 }')
    else
        out=$("$1" "$2" "$3" 1)
        cost=${out%% *}
    fi
    read -r _ disks pairs <<<"$out"
    [[ $2 == withhold ]] && want=$(($3 - 1))
    [[ $2 == keepers ]] && want=$((2 * $3 - 1))
    [[ $2 == inplace ]] && want=0
    if [[ $pairs != "$want" ]]; then
        echo "$1 $2 $3 gave $pairs pairs" >&2
        exit 1
    fi
    echo "$cost $disks"
}

printf 'before: %s; median of %s runs each, in turns; load average %s\n' "$before" "$rounds" "$(load)"
printf '%-16s %7s %13s %13s %8s %14s %10s\n' layout disks "before ($unit)" "now ($unit)" now/bef \
    "now/disk ($per)" "/in place"
declare -A now_cost then_cost
line() {
    local name=$1 layout=$2 count=$3 then_runs="" now_runs="" inplace_runs="" then now inplace disks
    for _ in $(seq 1 "$rounds"); do
        read -r then disks < <(run "$then_bench" "$layout" "$count")
        read -r now _ < <(run "$now_bench" "$layout" "$count")
        then_runs+=" $then"
        now_runs+=" $now"
    done
    for _ in $(seq 1 "$rounds"); do
        read -r inplace _ < <(run "$now_bench" inplace "$disks")
        inplace_runs+=" $inplace"
    done
    then=$(median <<<"${then_runs# }")
    now=$(median <<<"${now_runs# }")
    inplace=$(median <<<"${inplace_runs# }")
    then_cost[$name]=$then
    now_cost[$name]=$now
    printf '%-16s %7d %13s %13s %8s %14s %10s\n' "$name" "$disks" "$then" "$now" "$(ratio "$now" "$then")" \
        "$(per_disk "$now" "$disks")" "$(ratio "$now" "$inplace")"
}
# The layouts at three sizes, each twice the one before.
declare -A sizes=([graded]="375 750 1500" [blocked]="375 750 1500" [withhold]="375 750 1500"
    [unblock]="250 500 1000" [twoblocks]="250 500 1000" [freedlate]="250 500 1000" [standing]="250 500 1000"
    [keepers]="250 500 1000")
grown=(graded blocked withhold unblock twoblocks freedlate standing keepers)
for k in 100 200 500; do line "shrunk K=$k" shrunk "$k"; done
line "crossed K=500" crossed 500
for layout in "${grown[@]}"; do
    for k in ${sizes[$layout]}; do line "$layout K=$k" "$layout" "$k"; done
done
for n in 201 1001 2001; do line "in place $n" inplace "$n"; done
printf '\neach doubling of the disks costs (2 is linear, 4 the square):\n'
printf '%-10s %-10s %10s %10s %10s %10s\n' layout K before before now now
for layout in "${grown[@]}"; do
    read -r k1 k2 k3 <<<"${sizes[$layout]}"
    printf '%-10s %-10s %10s %10s %10s %10s\n' "$layout" "$k1>$k2>$k3" \
        "$(ratio "${then_cost[$layout K=$k2]}" "${then_cost[$layout K=$k1]}")" \
        "$(ratio "${then_cost[$layout K=$k3]}" "${then_cost[$layout K=$k2]}")" \
        "$(ratio "${now_cost[$layout K=$k2]}" "${now_cost[$layout K=$k1]}")" \
        "$(ratio "${now_cost[$layout K=$k3]}" "${now_cost[$layout K=$k2]}")"
done
printf 'now per saved disk, shrunk K=100 -> K=500: %s -> %s, ratio %s (1 is linear)\n' \
    "$(per_disk "${now_cost[shrunk K=100]}" 201)" "$(per_disk "${now_cost[shrunk K=500]}" 1001)" \
    "$(ratio "$(per_disk "${now_cost[shrunk K=500]}" 1001)" "$(per_disk "${now_cost[shrunk K=100]}" 201)")"
printf 'load average at the end: %s' "$(load)"
awk '{ if ($1 > 1) printf " (over 1: the times are not comparable with a quiet machine'"'"'s)" }' /proc/loadavg
printf '\n'
