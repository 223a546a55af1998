#!/bin/bash
# flush_sizes_bench.sh: the end of a restore from servers whose packet size
# differs from the daemon's, this tree's daemon against an earlier commit's
# in one run. For each daemon, with master.ini's Netpacket at 768 (the
# default) and at 65536, for each agent (GNU tar itself, which ends at the
# archive's end marker before the server's flush, and the stand-in agent,
# GNU tar underneath, which reads its input to the end), and for each
# server Netpacket of 128, 500, 768, 784, 1024, 4096, 5068, 65536 and
# 122880, one restore through zqclientd: the test peer queues the job, the
# daemon calls back and restores a tar archive of a small tree (1 MiB of
# random data and two small files) with the server's flush blocks of that
# size. Printed, one line a restore: the flush blocks the server sent, the
# seconds from its first block to the daemon's confirmation (its Step
# Complete) and to the daemon's Disconnect (the end of the restore), and
# whether the job was ok (the peer's conversation whole, exit status 0, the
# tree restored whole). A server whose flush is not confirmed gives up after
# 13 blocks (52 s), and its conversation ends with an error. The test peer
# plays the backup server on a host of its own (testing/servernet), as in
# bench/daemon_backup_bench.sh. Not a test: nothing is asserted; the times
# are those of a real daemon (no test time divisor), and the 1-minute load
# average is printed at the start and the end.
#
#   bench/flush_sizes_bench.sh [build-dir [earlier-commit]]
#       (default build/release and 7b88886; as root)
#
# The earlier commit's daemon is exported with git archive and built
# (release) in build-dir/before-<commit>, which is kept for later runs.
# Runs inside private namespaces (testing/nsrun, with testing/servernet
# inside); its files go under the build directory and are removed at the end.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd -P)
. "$root/bench/build_targets.sh"
build=${1:-$root/build/release}
ours_sizes=(768 65536)
theirs_sizes=(128 500 768 784 1024 4096 5068 65536 122880)
port=1743

bench_earlier_daemon "$build" "${2:-7b88886}" flush_sizes_bench
before=$ZQ_BENCH_BEFORE
bench_enter_namespaces "$build" "$0" zqclientd
declare -A daemon_of=([now]=$build/daemon/zqclientd [before]=$build/before-$before/daemon/zqclientd)
declare -A name_of=([now]="$ZQ_BENCH_NOW" [before]="$before")

load() { cut -d' ' -f1 /proc/loadavg; }
load_start=$(load)

bench_daemon_installation "$build" flush_bench
# The agents: the stand-in, and GNU tar itself behind the same command line.
printf '%s\n' '#!/bin/sh' \
    'for a in "$@"; do case "$a" in -zWHERE=*) where="${a#-zWHERE=}";; esac; done' \
    'mkdir -p "$where" && exec tar -xf - -C "$where"' > "$work/tar-agent"
chmod 0755 "$work/tar-agent"
declare -A agent_of=([tar]=$work/tar-agent [stand-in]=$root/testing/bkup/bkup)

# The tree and its archive, as the stand-in agent makes it.
mkdir -p "$work/src/tree"
head -c 1M /dev/urandom > "$work/src/tree/part.bin"
echo hello > "$work/src/tree/small"
: > "$work/src/tree/empty"
tar -C "$work/src" -b 20 -cf "$work/store.tar" tree
echo tree > "$work/include.lst"

"$root/testing/servernet" "$netns"
client=192.0.2.1 server=192.0.2.2
export ZQDIR=$zq ZQLOGNAME=$zq/logs.dir/zqclientd-bench.log PATH=/usr/bin:/bin LC_ALL=C
listening() { ss -ltn "sport = :$port" | grep -q LISTEN; }
mkfifo "$work/never"
exec 9<>"$work/never"
pause() { read -r -t "$1" -u 9 || true; }  # sleeps without a process of its own

# Ends the running daemon (the successor of the last conversation, once it
# listens).
stop_daemon() {
    local pid
    [[ -s $zq/zqclientd.pid ]] || return 0
    for _ in $(seq 1 250); do listening && break; pause 0.04; done
    pid=$(cat "$zq/zqclientd.pid" 2>/dev/null) || return 0
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 250); do kill -0 "$pid" 2>/dev/null || break; pause 0.02; done
    for _ in $(seq 1 250); do listening || break; pause 0.02; done
    rm -f "$zq/zqclientd.pid"
}

# A fresh daemon (now or before) with the packet size and the agent.
start_daemon() {
    local which=$1 netpacket=$2 agent=$3
    stop_daemon
    ln -sfn "${daemon_of[$which]}" "$zq/bin/zqclientd"
    ln -sfn "${agent_of[$agent]}" "$zq/bin/bkup"
    {
        printf '[Configuration Options]\nIsClient=1\n'
        [[ $netpacket == 768 ]] || printf 'Netpacket=%s\n' "$netpacket"
        printf '\n[Debugging]\nzqclient=1\n\n[Server Information]\nServer1=%s\n' "$server"
    } > "$zq/zqinit/master.ini"
    bench_start_zqclientd "$zq" $port "$work/daemon.out"
}

echo "flush_sizes_bench: this tree ($ZQ_BENCH_NOW) against $before; load $load_start at the start"
printf '%-8s %-9s %-6s %-7s %6s %13s %13s %s\n' daemon agent ours theirs blocks "confirmed (s)" "ended (s)" job
for which in now before; do
    for ours in "${ours_sizes[@]}"; do
        for agent in tar stand-in; do
            start_daemon "$which" "$ours" "$agent"
            for theirs in "${theirs_sizes[@]}"; do
                target=$work/restored
                rm -rf "$target" "$work/summary"
                # The daemon that serves this conversation listens again.
                for _ in $(seq 1 500); do listening && break; pause 0.02; done
                status=0
                nsenter --net="$netns" "$root/testing/peer/zqpeer" road restore $client $port \
                    --dest $server --callback-host $server --quiet --job 1 --netpacket "$theirs" \
                    --command "-fxbV - 20 -zWHERE=$target" --include "$work/include.lst" \
                    --store "$work/store.tar" --summary "$work/summary" > "$work/peer.out" 2>&1 || status=$?
                report=$(sed -n 's/^= flush of [0-9]* bytes: \([0-9]*\) blocks, Step Complete \([0-9.]*\) s after.*/\1 \2/p' "$work/peer.out")
                blocks=${report% *} confirmed=${report#* }
                ended=$(sed -n 's/^= disconnect \([0-9.]*\) s after the first flush block$/\1/p' "$work/peer.out")
                job=ok
                if [[ $status != 0 ]] || ! grep -q '^ExitStatus=0$' "$work/summary" 2>/dev/null ||
                    ! diff -r "$work/src/tree" "$target/tree" >/dev/null 2>&1; then
                    job="failed ($(tail -1 "$work/peer.out"))"
                fi
                printf '%-8s %-9s %-6s %-7s %6s %13s %13s %s\n' "${name_of[$which]}" "$agent" "$ours" "$theirs" \
                    "${blocks:--}" "${confirmed:--}" "${ended:--}" "$job"
                # A daemon left waiting by a failed conversation is replaced.
                [[ $job == ok ]] || start_daemon "$which" "$ours" "$agent"
            done
        done
    done
done
stop_daemon
echo "flush_sizes_bench: load $(load) at the end"
