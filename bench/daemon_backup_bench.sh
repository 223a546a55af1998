#!/bin/bash
# daemon_backup_bench.sh: the backup road through zqclientd against a plain
# socket copy of the same bytes over the same link, in one run on the same
# 1 GiB tree (16 files of 64 MiB of random data), at the default packet size
# (768) and at Netpacket=65536 in master.ini. The test peer plays the backup
# server on a host of its own (testing/servernet: a second private network
# namespace, 192.0.2.2, joined by a veth pair to the daemon's 192.0.2.1), as
# the daemon keeps its control port for its whole run and the peer listens
# on that port number for the call-back:
#   1. a backup: the test peer queues the job, the daemon calls back, runs the
#      stand-in agent (GNU tar) and sends the stream to the peer, which stores
#      it (verify level 0: no checksum);
#   2. a restore of that store into a new directory, compared with the tree
#      (diff -r); the stores of both packet sizes are compared too (cmp);
#   3. the plain copy: the stored stream sent through one TCP connection
#      over the same veth pair, from one process (sendfile) on the daemon's
#      side to another on the server's side that writes it to a file;
#   4. for scale, the stand-in agent alone with a plain pipe in place of the
#      daemon: the archive made into "cat", and extracted from "cat".
# Each is run ZQ_BENCH_ROUNDS times (default 3), interleaved; the best round
# counts. Printed for each direction and packet size:
#   - the stream phase in MB/s (10^6 bytes per second) and as a ratio to the
#     plain copy (1 would mean the daemon's road costs nothing beyond the
#     bytes' copy). The stream phase runs from the start of the stream (the
#     peer's first read or write of it) to the moment its end is known: the
#     flush pattern arrived at the peer (backup), or the daemon's Step
#     Complete for it arrived (restore);
#   - the whole road in seconds (queue, call-back, agent, stream, flush,
#     summary, disconnect: the protocol's fixed pauses included);
#   - the daemon's CPU (user + system, from /proc) per GiB of the stream, the
#     agent's excluded.
# Not a test: nothing is asserted beyond the bytes arriving whole.
#
#   bench/daemon_backup_bench.sh [build-dir]      (default build/release; as root)
#
# Runs inside private namespaces (testing/nsrun, with testing/servernet
# inside); the data goes under the build directory and is removed at the end.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd -P)
. "$root/bench/build_targets.sh"
build=${1:-$root/build/release}
port=1743
rounds=${ZQ_BENCH_ROUNDS:-3}
sizes=(768 65536)

# A private process namespace too (with its own /proc, where the daemon's
# process ids are read): the daemon's successors end with the script.
bench_enter_namespaces "$build" "$0" zqclientd

work=$(mktemp -d "$build/daemon_bench.XXXXXX")
zq=$work/zq
netns=$work/server.netns
finish() {
    if [[ -f $zq/zqclientd.pid ]]; then kill "$(cat "$zq/zqclientd.pid")" 2>/dev/null || true; fi
    umount "$netns" 2>/dev/null || true
    rm -rf "$work"
}
trap finish EXIT

mkdir -p "$zq"/{bin,lib,util,zqinit/xresources,lists.dir,profiles.dir,info.dir,reports.dir,logs.dir}
ln -s "$build/daemon/zqclientd" "$zq/bin/zqclientd"
ln -s "$root/testing/bkup/bkup" "$zq/bin/bkup"
printf '#!/bin/sh\necho "Job exit status: $3"\n' > "$zq/bin/mk_job_summary"
chmod 0755 "$zq/bin/mk_job_summary"

mkdir -p "$work/tree"
for i in $(seq -w 1 16); do head -c 64M /dev/urandom > "$work/tree/part$i.bin"; done
echo tree > "$work/include.lst"

# The server's host: 192.0.2.2 there, 192.0.2.1 here.
"$root/testing/servernet" "$netns"
client=192.0.2.1 server=192.0.2.2

export ZQDIR=$zq ZQLOGNAME=$zq/logs.dir/zqclientd-bench.log PATH=/usr/bin:/bin LC_ALL=C
listening() { ss -ltn "sport = :$port" | grep -q LISTEN; }
now() { date +%s.%N; }
ticks=$(getconf CLK_TCK)
mkfifo "$work/never"
exec 9<>"$work/never"

pause() { read -r -t "$1" -u 9 || true; }  # sleeps without a process of its own

# Ends the daemon of the last road: its successor, once that listens.
stop_daemon() {
    local pid
    [[ -n ${daemon_started:-} ]] || return 0
    for _ in $(seq 1 250); do listening && [[ -s $zq/zqclientd.pid ]] && break; pause 0.04; done
    pid=$(cat "$zq/zqclientd.pid" 2>/dev/null) || return 0
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 250); do kill -0 "$pid" 2>/dev/null || break; pause 0.02; done
    for _ in $(seq 1 250); do listening || break; pause 0.02; done
}

# A fresh daemon with the packet size in master.ini (768: the default, no key).
start_daemon() {
    local netpacket=$1
    stop_daemon
    {
        printf '[Configuration Options]\nIsClient=1\n'
        [[ $netpacket == 768 ]] || printf 'Netpacket=%s\n' "$netpacket"
        printf '\n[Debugging]\nzqclient=1\n\n[Server Information]\nServer1=%s\n' "$server"
    } > "$zq/zqinit/master.ini"
    rm -f "$zq/zqclientd.pid"
    "$zq/bin/zqclientd" -c $port -p "$zq/zqclientd.pid" >>"$work/daemon.out" 2>&1 &
    daemon_started=1
    for _ in $(seq 1 250); do listening && [[ -s $zq/zqclientd.pid ]] && break; pause 0.04; done
    listening || { echo "daemon_backup_bench: zqclientd does not listen" >&2; exit 1; }
}

# Writes the daemon's user + system clock ticks into the file, read every 20 ms
# until the process is gone (a zombie still shows its final times).
sample_cpu() {
    local pid=$1 out=$2 stat fields
    while { read -r stat < "/proc/$pid/stat"; } 2>/dev/null; do
        read -r -a fields <<< "${stat##*) }"
        echo $(( fields[11] + fields[12] )) > "$out"
        pause 0.02
    done
}

# Before each timed step: the bytes it reads in the page cache, and no
# writeback of earlier steps during it.
settle() {
    cat "$@" > /dev/null
    sync
}

# One road: kind netpacket command store. Sets road_s, stream_s, cpu_ticks.
road() {
    local kind=$1 netpacket=$2 command=$3 store=$4 pid t0 t1
    start_daemon "$netpacket"
    if [[ $kind == backup ]]; then settle "$work"/tree/*; else settle "$store"; fi
    pid=$(cat "$zq/zqclientd.pid")
    rm -f "$work/cpu"
    sample_cpu "$pid" "$work/cpu" &
    local sampler=$!
    t0=$(now)
    nsenter --net="$netns" "$root/testing/peer/zqpeer" road "$kind" $client $port \
        --dest $server --callback-host $server --quiet --job 1 --netpacket "$netpacket" \
        --command "$command" --include "$work/include.lst" --store "$store" \
        > "$work/peer.out" 2>&1 || { cat "$work/peer.out" >&2; tail -30 "$ZQLOGNAME" >&2; exit 1; }
    t1=$(now)
    wait "$sampler"
    road_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
    stream_s=$(sed -n 's/^= stream phase \([0-9.]*\) s$/\1/p' "$work/peer.out")
    cpu_ticks=$(cat "$work/cpu")
    [[ -n $stream_s ]] || { echo "daemon_backup_bench: no stream phase in the peer's report" >&2; exit 1; }
}

# The plain copy: the same bytes through one TCP connection over the veth
# pair, from a sending process (sendfile) here to a receiving one that
# listens on the server's host and writes them to a file; prints the seconds
# from the receiver's accept to its last byte written.
plain_copy() {
    python3 - "$1" "$2" "$netns" "$server" <<'EOF'
import ctypes, os, socket, sys, time
src, dst, netns, server = sys.argv[1:5]
# The listening socket is made in the server's network namespace (a socket
# stays in the namespace it was made in), then this process returns here.
libc = ctypes.CDLL(None, use_errno=True)
def setns(fd):
    if libc.setns(fd, 0x40000000) != 0:  # CLONE_NEWNET
        raise OSError(ctypes.get_errno(), "setns")
home, there = os.open("/proc/self/ns/net", os.O_RDONLY), os.open(netns, os.O_RDONLY)
setns(there)
listener = socket.create_server((server, 0))
setns(home)
os.close(home)
os.close(there)
if os.fork() == 0:
    with socket.create_connection(listener.getsockname()) as s, open(src, "rb") as f:
        s.sendfile(f)
    os._exit(0)
conn, _ = listener.accept()
start = time.monotonic()
buf = bytearray(1 << 20)
view = memoryview(buf)
with conn, open(dst, "wb") as out:
    while True:
        n = conn.recv_into(buf)
        if not n:
            break
        out.write(view[:n])
print("%.6f" % (time.monotonic() - start))
os.wait()
EOF
}

best() {  # name value: keeps the smallest value seen under the name
    local name=$1 value=$2
    if [[ -z ${best_of[$name]:-} ]] || awk -v a="$value" -v b="${best_of[$name]}" 'BEGIN { exit !(a < b) }'; then
        best_of[$name]=$value
    fi
}
declare -A best_of

bytes=
for round in $(seq 1 "$rounds"); do
    for np in "${sizes[@]}"; do
        store=$work/store.$np.tar
        road backup "$np" "-fcbF - 20 F -zWHERE=$work" "$store"
        best "backup.$np.stream" "$stream_s"; best "backup.$np.road" "$road_s"; best "backup.$np.cpu" "$cpu_ticks"
        printf 'round %s: backup  %5s: stream %.2f s, road %.2f s\n' "$round" "$np" "$stream_s" "$road_s"
        if [[ -z $bytes ]]; then
            bytes=$(stat -c %s "$store")
            cp "$store" "$work/first.tar"
        fi
        cmp -s "$store" "$work/first.tar" || { echo "daemon_backup_bench: the stored streams differ" >&2; exit 1; }

        rm -rf "$work/restored"
        mkdir -p "$work/restored"
        road restore "$np" "-fxbV - 20 -zWHERE=$work/restored" "$store"
        best "restore.$np.stream" "$stream_s"; best "restore.$np.road" "$road_s"; best "restore.$np.cpu" "$cpu_ticks"
        printf 'round %s: restore %5s: stream %.2f s, road %.2f s\n' "$round" "$np" "$stream_s" "$road_s"
        diff -r "$work/tree" "$work/restored/tree" \
            || { echo "daemon_backup_bench: the restored tree differs" >&2; exit 1; }
        rm -rf "$work/restored"
    done
    settle "$work/first.tar"
    copy_s=$(plain_copy "$work/first.tar" "$work/copy.bin")
    cmp -s "$work/first.tar" "$work/copy.bin" || { echo "daemon_backup_bench: the copy differs" >&2; exit 1; }
    rm -f "$work/copy.bin"
    best plain "$copy_s"
    printf 'round %s: plain copy %.2f s\n' "$round" "$copy_s"

    # The agent alone, with a plain pipe where the daemon would be.
    settle "$work"/tree/*
    t0=$(now)
    "$zq/bin/bkup" -fcbF - 20 "$work/include.lst" "-zWHERE=$work" | cat > "$work/agent.tar"
    t1=$(now)
    cmp -s "$work/agent.tar" "$work/first.tar" || { echo "daemon_backup_bench: the agent's archive differs" >&2; exit 1; }
    rm -rf "$work/restored"
    settle "$work/agent.tar"
    t2=$(now)
    cat "$work/agent.tar" | "$zq/bin/bkup" -fxbV - 20 "-zWHERE=$work/restored"
    t3=$(now)
    diff -r "$work/tree" "$work/restored/tree" || { echo "daemon_backup_bench: the agent's restore differs" >&2; exit 1; }
    rm -rf "$work/restored" "$work/agent.tar"
    best agent.backup "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')"
    best agent.restore "$(awk -v a="$t2" -v b="$t3" 'BEGIN { print b - a }')"
done

mbs() { awk -v b="$bytes" -v s="$1" 'BEGIN { printf "%.1f", b / s / 1e6 }'; }
plain=${best_of[plain]}
printf 'Backup road through zqclientd: a 1 GiB tree (16 x 64 MiB random), stream of %s bytes,\n' "$bytes"
printf 'veth pair %s -> %s, best of %s rounds:\n' "$client" "$server" "$rounds"
printf '  plain socket copy of the same bytes: %8s MB/s  (%.2f s)\n' "$(mbs "$plain")" "$plain"
printf '  the agent alone through a pipe:       backup %s MB/s (%.2f s), restore %s MB/s (%.2f s)\n' \
    "$(mbs "${best_of[agent.backup]}")" "${best_of[agent.backup]}" \
    "$(mbs "${best_of[agent.restore]}")" "${best_of[agent.restore]}"
printf '  %-8s %9s %12s %8s %10s %14s\n' "" Netpacket "stream MB/s" ratio "road s" "daemon CPU s/GiB"
for kind in backup restore; do
    for np in "${sizes[@]}"; do
        s=${best_of[$kind.$np.stream]}
        printf '  %-8s %9s %12s %8s %10.2f %14.2f\n' "$kind" "$np" "$(mbs "$s")" \
            "$(awk -v a="$plain" -v b="$s" 'BEGIN { printf "%.2f", a / b }')" "${best_of[$kind.$np.road]}" \
            "$(awk -v t="${best_of[$kind.$np.cpu]}" -v hz="$ticks" -v b="$bytes" \
                'BEGIN { print t / hz / (b / 1073741824) }')"
    done
done
