#!/bin/bash
# lossy_link_restores.sh: restores through zqclientd over an emulated link
# with a long round trip and lost packets (testing/lossylink: 50 ms each way,
# 5 % of the packets lost each way, unless ZQ_LINK_OPTIONS gives other
# zqlink options, as shell words: a link that stalls, say), counted: each
# restore is a queued job whose stream is 3 MiB with 60 runs of 128 to 767
# bytes of the flush pattern in its last 2 MiB (testing/lossylink/runs_store,
# other options of it in ZQ_LINK_STORE, a seed of its own per restore), sent
# by the test peer from the server's host, written by the agent into a file
# and compared with what was sent. A restore is whole (the file equals the
# stream, the job ok), cut (the job reported ok, the file is not the
# stream: the silent loss the daemon must never allow) or failed. Several
# daemons work side by side, each on its own port with its own restores in
# turn. One line a restore, then the counts and the 1-minute load at the
# start and the end. Not a test: nothing is asserted; the daemon runs with
# its real times (no test time divisor).
#
#   bench/lossy_link_restores.sh [build-dir [count [commit [parallel]]]]
#       (default build/release, 200 restores, this tree's daemon, 4 side by
#       side; as root)
#
# With a commit, that commit's daemon is exported with git archive and built
# (release) in build-dir/before-<commit> (kept for later runs) and restores
# instead of this tree's (each restore's line names its daemon). Runs inside
# private namespaces (testing/nsrun); its files go under the build directory
# and are removed at the end. With a link that stalls, the link's count of
# stalls is printed at the end (a stall stops every conversation on the
# link: with one daemon, each falls at its own restore's moment).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd -P)
. "$root/bench/build_targets.sh"
build=${1:-$root/build/release}
export ZQ_LINK_COUNT=${ZQ_LINK_COUNT:-${2:-200}}
export ZQ_LINK_REV=${ZQ_LINK_REV-${3:-}}
export ZQ_LINK_PARALLEL=${ZQ_LINK_PARALLEL:-${4:-4}}
export ZQ_LINK_OPTIONS=${ZQ_LINK_OPTIONS:---delay-ms 50 --loss 0.05}
export ZQ_LINK_STORE=${ZQ_LINK_STORE:-}

# Outside the namespaces: the commit's daemon built, and the names.
if [[ -n $ZQ_LINK_REV ]]; then
    bench_earlier_daemon "$build" "$ZQ_LINK_REV" lossy_link_restores
elif [[ "${ZQ_BENCH_INSIDE:-}" != 1 ]]; then
    ZQ_BENCH_NOW=$(git -C "$root" rev-parse --short HEAD)
    git -C "$root" diff --quiet HEAD -- daemon protocol runtime || ZQ_BENCH_NOW="$ZQ_BENCH_NOW+changes"
    export ZQ_BENCH_NOW
fi
bench_enter_namespaces "$build" "$0" zqclientd
daemon=$build/daemon/zqclientd
name=$ZQ_BENCH_NOW
if [[ -n $ZQ_LINK_REV ]]; then
    daemon=$build/before-$ZQ_BENCH_BEFORE/daemon/zqclientd
    name=$ZQ_BENCH_BEFORE
fi

load() { cut -d' ' -f1 /proc/loadavg; }
load_start=$(load)
work=$(mktemp -d "$build/lossy_link.XXXXXX")
netns=$work/server.netns
finish() {
    local f
    for f in "$work"/zq*/zqclientd.pid; do
        [[ -s $f ]] && kill "$(cat "$f")" 2>/dev/null || true
    done
    [[ -s $netns.pid ]] && kill "$(cat "$netns.pid")" 2>/dev/null || true
    umount "$netns" 2>/dev/null || true
    rm -rf "$work"
}
trap finish EXIT

eval "link_options=($ZQ_LINK_OPTIONS) store_options=($ZQ_LINK_STORE)"
"$root/testing/lossylink/lossylink" "$netns" "${link_options[@]}" --owner $$
client=192.0.2.1 server=192.0.2.2
export PATH=/usr/bin:/bin LC_ALL=C
echo data > "$work/include.lst"

# One installation and daemon per worker, on port 1743 + the worker's number.
start_daemon() {
    local i=$1 zq=$work/zq$1
    mkdir -p "$zq"/{bin,lib,util,zqinit/xresources,lists.dir,profiles.dir,info.dir,reports.dir,logs.dir}
    printf '#!/bin/sh\necho "Job exit status: $3"\n' > "$zq/bin/mk_job_summary"
    printf '%s\n' '#!/bin/sh' \
        'for a in "$@"; do case "$a" in -zWHERE=*) where="${a#-zWHERE=}";; esac; done' \
        'exec cat > "$where"' > "$zq/bin/bkup"
    chmod 0755 "$zq/bin/mk_job_summary" "$zq/bin/bkup"
    ln -sfn "$daemon" "$zq/bin/zqclientd"
    printf '[Configuration Options]\nIsClient=1\n\n[Debugging]\nzqclient=1\n\n[Server Information]\nServer1=%s\n' \
        "$server" > "$zq/zqinit/master.ini"
    (
        export ZQDIR=$zq ZQLOGNAME=$zq/logs.dir/zqclientd-bench.log
        bench_start_zqclientd "$zq" $((1743 + i)) "$zq/daemon.out"
    )
}

# Worker i: restores i, i + parallel, ... in turn; one line each.
worker() {
    local i=$1 k port=$((1743 + $1)) zq=$work/zq$1 store target status verdict
    for ((k = i; k < ZQ_LINK_COUNT; k += ZQ_LINK_PARALLEL)); do
        store=$work/store$k target=$work/restored$k
        "$root/testing/lossylink/runs_store" "$store" "${store_options[@]}" --seed $((k + 1))
        for _ in $(seq 1 500); do ss -ltn "sport = :$port" | grep -q LISTEN && break; sleep 0.02; done
        status=0
        nsenter --net="$netns" "$root/testing/peer/zqpeer" road restore $client $port \
            --dest $server --callback-host $server --quiet --job $((k + 1)) \
            --command "-fxbV - 20 -zWHERE=$target" --include "$work/include.lst" \
            --store "$store" --summary "$work/summary$k" > "$work/peer$k.out" 2>&1 || status=$?
        if cmp -s "$store" "$target" && [[ $status == 0 ]] && grep -q '^ExitStatus=0$' "$work/summary$k"; then
            verdict=whole
        elif [[ $status == 0 ]] && grep -q '^ExitStatus=0$' "$work/summary$k"; then
            verdict="CUT (the job reported ok; $(stat -c %s "$target" 2>/dev/null || echo 0) of $(stat -c %s "$store") bytes)"
        else
            verdict="failed ($(tail -1 "$work/peer$k.out"))"
        fi
        echo "restore $((k + 1)) ($name): $verdict"
        rm -f "$store" "$target"
    done
}

echo "lossy_link_restores: $ZQ_LINK_COUNT restores by $name's daemon over a link of ($ZQ_LINK_OPTIONS)," \
    "streams of runs_store ${ZQ_LINK_STORE:-(its defaults)}, $ZQ_LINK_PARALLEL side by side;" \
    "load $load_start at the start"
for ((i = 0; i < ZQ_LINK_PARALLEL; i++)); do start_daemon $i; done
started=$(date +%s)
for ((i = 0; i < ZQ_LINK_PARALLEL; i++)); do worker $i > "$work/worker$i.out" & done
wait
cat "$work"/worker*.out | sort -t' ' -k2 -n
whole=$(cat "$work"/worker*.out | grep -c ': whole$' || true)
cut=$(cat "$work"/worker*.out | grep -c ': CUT' || true)
failed=$(cat "$work"/worker*.out | grep -c ': failed' || true)
stalls=$(grep -c '^zqlink: stall ' "$netns.log" || true)
echo "lossy_link_restores: $ZQ_LINK_COUNT restores in $(($(date +%s) - started)) s: $whole whole, $cut cut with the job ok," \
    "$failed failed, $stalls stalls of the link; load $(load) at the end"
