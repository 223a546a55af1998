#!/bin/bash
# config_load_bench.sh: loads made-up config.xml files of 1,000, 10,000 and
# 100,000 disks with the disk configuration tool's reader and, on the same
# files in the same run, parses them with `xmllint --noout` (the reference:
# the time of the XML parse alone). Each disk has one partition (listed in
# the disk and in the partition list) and every tenth disk a file system;
# the disks come in the order the writer uses (sorted), which is the worst
# case for a reader that walks its lists. Prints the times (best of three:
# ours timed inside the process over the loaded bytes, xmllint as a whole
# process), the ratio ours / xmllint and the growth from one size to the
# next (10 means linear). Then, for 1,000 and 10,000 disks, the reader with
# its load indexes off (every insert and lookup walking its list, as before
# the indexes), once each. Last, the writer on 1,000 disks that are not on
# this machine, without a "parttype" (so that each one's partition table
# would be probed) and with one, and the ratio of the two (at most 3: an
# absent disk is not handed to fdisk).
#
#   bench/config_load_bench.sh [build-dir]      (default build/release)
#
# The files (about 15 MiB for the largest, under the reader's 16 MiB limit)
# go under $TMPDIR (default /tmp) and are removed at the end.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/build_targets.sh"
build=${1:-$root/build/release}
bench_build "$build" zq_config_load_bench
bench=$build/mdconfig/zq_config_load_bench
xmllint=/usr/bin/xmllint

work=$(mktemp -d "${TMPDIR:-/tmp}/config_load_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# make_config COUNT FILE [PARTTYPE]: COUNT disks /dev/q/dNNNNNN, each with
# partition ...p1, and with that "parttype" when one is given.
make_config() {
    python3 - "$1" "$2" "${3:-}" <<'PY'
import sys
n, path, parttype = int(sys.argv[1]), sys.argv[2], sys.argv[3]
disk = ["/dev/q/d%06d" % i for i in range(n)]
typed = ' parttype="%s"' % parttype if parttype else ""
with open(path, "w") as f:
    f.write("<zoradevav>\n<devicelist>\n")
    for d in disk:
        f.write('<device devpath="%s"%s><partition>%sp1</partition></device>\n' % (d, typed, d))
    f.write("</devicelist>\n<volgrouplist>\n</volgrouplist>\n<partitionlist>\n")
    for d in disk:
        f.write('<partition partpath="%sp1" partnum="1" device="%s"/>\n' % (d, d))
    f.write("</partitionlist>\n<filesystemlist>\n")
    for i in range(0, n, 10):
        f.write('<filesystem mntpath="/srv/%d" mntdev="%sp1" type="ext4"/>\n' % (i, disk[i]))
    f.write("</filesystemlist>\n<bootloader/>\n<network>\n</network>\n<application>\n</application>\n</zoradevav>\n")
PY
}

now() { date +%s.%N; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# The best of three whole runs of xmllint --noout on the file.
xmllint_time() {
    local best= t0 t1
    for i in 1 2 3; do
        t0=$(now)
        "$xmllint" --noout "$1"
        t1=$(now)
        best=$(awk -v a="$t0" -v b="$t1" -v m="$best" 'BEGIN { s = b - a; print (m == "" || s < m) ? s : m }')
    done
    printf '%.6f' "$best"
}

declare -A ours ref
printf '%9s %10s %12s %12s %10s\n' disks bytes "ours (s)" "xmllint (s)" ours/ref
for n in 1000 10000 100000; do
    file=$work/config-$n.xml
    make_config "$n" "$file"
    read -r secs devices partitions filesystems < <("$bench" "$file" 2>/dev/null)
    if [[ $devices != "$n" || $partitions != "$n" || $filesystems != $(((n + 9) / 10)) ]]; then
        echo "the load of $n disks gave $devices disks, $partitions partitions, $filesystems file systems" >&2
        exit 1
    fi
    ours[$n]=$secs
    ref[$n]=$(xmllint_time "$file")
    printf '%9d %10d %12s %12s %10s\n' "$n" "$(stat -c %s "$file")" "${ours[$n]}" "${ref[$n]}" \
        "$(ratio "${ours[$n]}" "${ref[$n]}")"
done
printf 'growth 1,000 -> 10,000:    ours %6s   xmllint %6s\n' "$(ratio "${ours[10000]}" "${ours[1000]}")" \
    "$(ratio "${ref[10000]}" "${ref[1000]}")"
printf 'growth 10,000 -> 100,000:  ours %6s   xmllint %6s\n' "$(ratio "${ours[100000]}" "${ours[10000]}")" \
    "$(ratio "${ref[100000]}" "${ref[10000]}")"

printf 'without the load indexes (lists walked):\n'
for n in 1000 10000; do
    read -r secs _ < <("$bench" "$work/config-$n.xml" --walk 2>/dev/null)
    printf '%9d %12s s   %8s times the indexed load\n' "$n" "$secs" "$(ratio "$secs" "${ours[$n]}")"
done

# The writer: 1,000 absent disks without and with a partition-table type.
make_config 1000 "$work/untyped.xml"
make_config 1000 "$work/typed.xml" mbr
read -r untyped _ < <("$bench" "$work/untyped.xml" --write 2>/dev/null)
read -r typed _ < <("$bench" "$work/typed.xml" --write 2>/dev/null)
printf 'writer, 1,000 absent disks: without parttype %s s, with parttype %s s, ratio %s\n' "$untyped" "$typed" \
    "$(ratio "$untyped" "$typed")"
if awk -v a="$untyped" -v b="$typed" 'BEGIN { exit !(a > 3 * b) }'; then
    echo "the writer takes more than 3 times as long without parttype" >&2
    exit 1
fi
