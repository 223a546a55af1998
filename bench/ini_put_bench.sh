#!/bin/bash
# ini_put_bench.sh: times ini_put_string on a 28-KB ini file with the
# runtime of this tree and with that of an earlier commit (by default the
# one before ini writes put a new file in place of the old: the writes in
# place), in one run, on the same folder, and prints both figures and the
# ratio now / before:
#   - one ini_put_string of a key in the middle of the file (median of 201);
#   - a console form's save: 30 keys of one section written one by one with
#     ini_put_string (median of 11 saves);
#   - the same two on files of 1 MB and 10 MB (medians of 5 calls and of 3
#     saves), where the cost of writing the whole file shows.
#   - where strace is installed, the system calls of one ini_put_string of
#     that key (strace -c of 41 writes less those of 1, over 40) by case:
#     the writer's own file; with an access control list; in a folder with
#     a default list; and, run as root, a file of another group, alone and
#     in such a folder; each also where the file system cannot make a file
#     without a name (O_TMPFILE refused by a seccomp filter: the new file
#     has a hidden name).
# The folder is made under the build directory, so the figures are those of
# the file system that holds it (printed; a tmpfs puts nothing on disk, and
# its figures leave the disk out).
#
#   bench/ini_put_bench.sh [build-dir [before-commit]]   (default build/release)
#
# The earlier commit is exported with git archive into the build directory,
# built there (release) with this tree's driver, and removed at the end.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/build_targets.sh"
build=${1:-$root/build/release}
before=${2:-$(git -C "$root" log --diff-filter=A --format=%H -- runtime/locked_rewrite.cc | tail -n 1)^}
before=$(git -C "$root" rev-parse --short "$before")
bench_build "$build" zq_ini_put_bench
build=$(cd "$build" && pwd -P)

work=$(mktemp -d "$build/ini_put_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/src" "$work/files"
git -C "$root" archive "$before" | tar -x -C "$work/src"
cp "$root/bench/ini_put_bench.cc" "$work/src/bench/"
grep -q zq_ini_put_bench "$work/src/runtime/CMakeLists.txt" ||
    sed -n '/^# The writer.s speed driver/,/^target_link_libraries(zq_ini_put_bench/p' \
        "$root/runtime/CMakeLists.txt" >>"$work/src/runtime/CMakeLists.txt"
(root=$work/src && bench_build "$work/build" zq_ini_put_bench)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a / b }'; }
ms() { awk -v s="$1" 'BEGIN { printf "%.3f", s * 1000 }'; }

read -r then_single then_form bytes < <("$work/build/runtime/zq_ini_put_bench" "$work/files")
read -r now_single now_form _ < <("$build/runtime/zq_ini_put_bench" "$work/files")
printf 'file system of %s: %s; file of %s bytes\n' "$work/files" "$(df --output=fstype "$work/files" | tail -n 1)" "$bytes"
printf '%-34s %14s %14s %8s\n' "" "before $before" "now" "ratio"
printf '%-34s %11s ms %11s ms %8s\n' "one ini_put_string" "$(ms "$then_single")" "$(ms "$now_single")" \
    "$(ratio "$now_single" "$then_single")"
printf '%-34s %11s ms %11s ms %8s\n' "a form's save (30 ini_put_string)" "$(ms "$then_form")" "$(ms "$now_form")" \
    "$(ratio "$now_form" "$then_form")"
for size in 1048576 10485760; do
    read -r then_single then_form _ < <("$work/build/runtime/zq_ini_put_bench" "$work/files" "$size")
    read -r now_single now_form bytes < <("$build/runtime/zq_ini_put_bench" "$work/files" "$size")
    label="$((size / 1048576))-MB file ($bytes bytes):"
    printf '%s\n' "$label"
    printf '%-34s %11s ms %11s ms %8s\n' "  one ini_put_string" "$(ms "$then_single")" "$(ms "$now_single")" \
        "$(ratio "$now_single" "$then_single")"
    printf '%-34s %11s ms %11s ms %8s\n' "  a form's save" "$(ms "$then_form")" "$(ms "$now_form")" \
        "$(ratio "$now_form" "$then_form")"
done

command -v strace >/dev/null || exit 0
# The system calls of one write: those of 41 writes less those of 1, over 40.
calls() {
    local driver=$1 kind=$2 one many
    one=$(strace -c -o /dev/stdout "$driver" "$work/files" calls 1 "$kind" | awk '$NF == "total" { print $4 }')
    many=$(strace -c -o /dev/stdout "$driver" "$work/files" calls 41 "$kind" | awk '$NF == "total" { print $4 }')
    awk -v a="$one" -v b="$many" 'BEGIN { printf "%.1f", (b - a) / 40 }'
}
kinds=(plain acl folder)
[[ $(id -u) == 0 ]] && kinds+=(group group,folder group,acl)
printf 'system calls of one ini_put_string (strace -c):\n'
printf '%-34s %14s %14s\n' "" "before $before" "now"
for hidden in "" ",hidden"; do
    for kind in "${kinds[@]}"; do
        case=$kind$hidden
        [[ $case == plain,hidden ]] && case=hidden
        printf '%-34s %14s %14s\n' "  $case" "$(calls "$work/build/runtime/zq_ini_put_bench" "$case")" \
            "$(calls "$build/runtime/zq_ini_put_bench" "$case")"
    done
done
