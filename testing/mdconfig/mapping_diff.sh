#!/bin/bash
# mapping_diff.sh: checks, by hand, that zqmdconfig's mapping of found disks
# onto missing saved ones says and does on many made-up layouts what an
# earlier commit's does: the same lines on stderr and the same descriptions
# afterwards, line for line (testing/mdconfig/mapping_layouts.cc says which
# layouts). The earlier commit (by default HEAD, so that the tree's own
# changes are checked) is exported with git archive into the build
# directory, built there (release) with this tree's layouts, and removed at
# the end. Prints how many layouts were the same, and for those that were
# not, the seeds, which `zq_mapping_layouts SEED SEED+1 --show` of each tree
# prints whole. Exit status 0 when all were the same.
#
#   testing/mdconfig/mapping_diff.sh [build-dir [before-commit [FROM-TO]]]
#   (default build/release, HEAD, 0-20000)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/bench/build_targets.sh"
build=${1:-$root/build/release}
before=$(git -C "$root" rev-parse --short "${2:-HEAD}")
seeds=${3:-0-20000}
from=${seeds%-*}
to=${seeds#*-}
bench_build "$build" zq_mapping_layouts
build=$(cd "$build" && pwd -P)

work=$(mktemp -d "$build/mapping_diff.XXXXXX")
trap 'rm -rf "$work"' EXIT
bench_build_earlier "$before" "$work" testing/mdconfig/mapping_layouts.cc "# The mapping.s made-up layouts" zq_mapping_layouts

"$work/build/mdconfig/zq_mapping_layouts" "$from" "$to" >"$work/before" &
"$build/mdconfig/zq_mapping_layouts" "$from" "$to" >"$work/now"
wait $!
differ=$(paste -d ' ' "$work/before" "$work/now" | awk '$4 != $8 || $3 != $7 { print $1 }')
count=$((to - from))
if [[ -z $differ ]]; then
    printf 'the same on all %d layouts (seeds %d to %d), against %s\n' "$count" "$from" "$((to - 1))" "$before"
    exit 0
fi
printf '%d of %d layouts differ from %s; seeds:' "$(wc -w <<<"$differ")" "$count" "$before"
printf ' %s' $(head -n 20 <<<"$differ")
printf '\n'
exit 1
