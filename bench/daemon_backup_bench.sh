#!/bin/bash
# daemon_backup_bench.sh: the backup road through zqclientd against a plain
# socket copy of the same bytes over the same link and against the floor of
# what moving the stream costs, in one run on the same 1 GiB tree (16 files
# of 64 MiB of random data), at the default packet size (768) and at
# Netpacket=65536 in master.ini. The test peer plays the backup server on a
# host of its own (testing/servernet: a second private network namespace,
# 192.0.2.2, joined by a veth pair to the daemon's 192.0.2.1), as the daemon
# keeps its control port for its whole run and the peer listens on that port
# number for the call-back:
#   1. a backup: the test peer queues the job, the daemon calls back, runs the
#      stand-in agent (GNU tar) and sends the stream to the peer, which stores
#      it (verify level 0: no checksum);
#   2. a restore of that store into a new directory, compared with the tree
#      (diff -r); the stores of both packet sizes are compared too (cmp);
#   3. both again with TLS on both channels (certificates made with openssl
#      for the run), the store compared with the plain road's (cmp) and the
#      restored tree with the tree;
#   4. both roads (plain and TLS) once more with a tree of 1 MiB (one file of
#      random data), for the fixed part of a road;
#   5. the floor: the same agent, with the same command line, started by a
#      relay of the bench's own (zq_splice_relay) that moves the stream
#      between the agent's pipe and one TCP connection over the same veth
#      pair with splice(2) alone, in blocking calls as large as the pipe (as
#      large as an unprivileged program may make it), its other end a sink
#      (backup) or a sendfile source (restore) on the server's host: from the
#      agent's pipe to the socket (the backup's floor) and from the socket to
#      the agent's pipe (the restore's floor); with both trees as well;
#   6. the plain copy: the stored stream sent through one TCP connection
#      over the same veth pair, from one process (sendfile) on the daemon's
#      side to another on the server's side that writes it to a file;
#   7. for scale, the stand-in agent alone with a plain pipe in place of the
#      daemon: the archive made into "cat", and extracted from "cat".
# Each is run ZQ_BENCH_ROUNDS times (default 3), interleaved; the best round
# counts (each figure on its own). Printed for each direction and packet
# size, plain and with TLS:
#   - the stream phase in MB/s (10^6 bytes per second) and as a ratio to the
#     plain copy (1 would mean the daemon's road costs nothing beyond the
#     bytes' copy). The stream phase runs from the start of the stream (the
#     peer's first read or write of it) to the moment its end is known: the
#     flush pattern arrived at the peer (backup), or the daemon's Step
#     Complete for it arrived (restore);
#   - the whole road in seconds (queue, call-back, agent, stream, flush,
#     summary, disconnect: the protocol's fixed pauses included);
#   - the daemon's CPU (user + system, from /proc) per GiB of the stream, the
#     agent's excluded: the whole road's;
#   - the fixed part: the daemon's CPU seconds of the road with the 1 MiB
#     tree (start-up, queue, call-back, the agent's start, the report, the
#     successor's start, the end), whatever the size;
#   - the daemon's CPU per GiB of the stream alone: the 1 GiB road's CPU less
#     the 1 MiB road's, over the difference of their streams, so that the
#     fixed part does not count;
#   - the floor's CPU per GiB of the stream, measured the same way (the
#     relay's user + system from /proc, the agent's excluded, its 1 MiB run
#     subtracted): pipe -> socket for a backup, socket -> pipe for a restore;
#   - the ratio of the daemon's CPU per GiB of the stream to the floor's (1
#     would mean the daemon costs what splicing the bytes costs).
# CPU seconds are what the verdicts rest on: the other figures are times,
# which a machine busy with other work stretches.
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
bench_enter_namespaces "$build" "$0" zqclientd zq_splice_relay
relay=$build/daemon/zq_splice_relay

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

# The trees: $work/tree (1 GiB) and $work/small/tree (1 MiB), both named by
# the same relative include list.
mkdir -p "$work/tree" "$work/small/tree"
for i in $(seq -w 1 16); do head -c 64M /dev/urandom > "$work/tree/part$i.bin"; done
head -c 1M /dev/urandom > "$work/small/tree/part.bin"
echo tree > "$work/include.lst"

# The certificates of the TLS roads: the server's (the peer's) and the
# client's (the daemon's).
mkdir -p "$work/tls"
for name in server client; do
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$work/tls/$name.key" -out "$work/tls/$name.crt" -days 2 -subj /CN=192.0.2.2 \
        >/dev/null 2>&1 || { echo "daemon_backup_bench: openssl cannot make a certificate" >&2; exit 1; }
done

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

# A fresh daemon with the packet size in master.ini (768: the default, no
# key), with TLS on both channels when the second word is "tls".
start_daemon() {
    local netpacket=$1 tls=$2
    stop_daemon
    {
        printf '[Configuration Options]\nIsClient=1\n'
        [[ $netpacket == 768 ]] || printf 'Netpacket=%s\n' "$netpacket"
        [[ $tls != tls ]] || printf 'UseSSL=yes\ncertfile=%s\nkeyfile=%s\n' "$work/tls/client.crt" "$work/tls/client.key"
        printf '\n[Debugging]\nzqclient=1\n\n[Server Information]\nServer1=%s\n' "$server"
    } > "$zq/zqinit/master.ini"
    rm -f "$zq/zqclientd.pid"
    "$zq/bin/zqclientd" -c $port -p "$zq/zqclientd.pid" >>"$work/daemon.out" 2>&1 &
    daemon_started=1
    for _ in $(seq 1 250); do listening && [[ -s $zq/zqclientd.pid ]] && break; pause 0.04; done
    listening || { echo "daemon_backup_bench: zqclientd does not listen" >&2; exit 1; }
}

# Writes the process's user + system clock ticks into the file, read every
# 20 ms until the process is gone (a zombie still shows its final times).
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

# One road: kind netpacket tls|plain where store, where the tree lies under
# where (backup) or is restored under where (restore). Sets road_s,
# stream_s, cpu_ticks.
road() {
    local kind=$1 netpacket=$2 tls=$3 where=$4 store=$5 pid t0 t1 command
    local -a peer_tls=()
    start_daemon "$netpacket" "$tls"
    if [[ $tls == tls ]]; then
        peer_tls=(--tls --cert "$work/tls/server.crt" --key "$work/tls/server.key")
    fi
    if [[ $kind == backup ]]; then
        command="-fcbF - 20 F -zWHERE=$where"
        settle "$where"/tree/*
    else
        command="-fxbV - 20 -zWHERE=$where"
        settle "$store"
    fi
    pid=$(cat "$zq/zqclientd.pid")
    rm -f "$work/cpu"
    sample_cpu "$pid" "$work/cpu" &
    local sampler=$!
    t0=$(now)
    nsenter --net="$netns" "$root/testing/peer/zqpeer" road "$kind" $client $port \
        --dest $server --callback-host $server --quiet --job 1 --netpacket "$netpacket" \
        --command "$command" --include "$work/include.lst" --store "$store" "${peer_tls[@]}" \
        > "$work/peer.out" 2>&1 || { cat "$work/peer.out" >&2; tail -30 "$ZQLOGNAME" >&2; exit 1; }
    t1=$(now)
    wait "$sampler"
    road_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
    stream_s=$(sed -n 's/^= stream phase \([0-9.]*\) s$/\1/p' "$work/peer.out")
    cpu_ticks=$(cat "$work/cpu")
    [[ -n $stream_s ]] || { echo "daemon_backup_bench: no stream phase in the peer's report" >&2; exit 1; }
}

# The floor: kind where store, as for road. The relay starts the agent with
# the command line the daemon gives it and splices between its pipe and a
# TCP connection to the sink (backup: it writes the store) or the source
# (restore: it sends the store) on the server's host. Sets cpu_ticks, the
# relay's own, which it reads from /proc/self/stat once the agent has ended
# (a sampler could miss its last moments, which are all stream).
floor() {
    local kind=$1 where=$2 store=$3 server_side status=0
    local -a agent
    rm -f "$work/floor.port"
    if [[ $kind == backup ]]; then
        agent=("$zq/bin/bkup" -fcbF - 20 "$work/include.lst" "-zWHERE=$where")
        settle "$where"/tree/*
        nsenter --net="$netns" "$relay" sink $server "$work/floor.port" "$store" 2>"$work/floor.err" &
    else
        agent=("$zq/bin/bkup" -fxbV - 20 "-zWHERE=$where")
        settle "$store"
        nsenter --net="$netns" "$relay" source $server "$work/floor.port" "$store" 2>"$work/floor.err" &
    fi
    server_side=$!
    for _ in $(seq 1 250); do [[ -s $work/floor.port ]] && break; pause 0.02; done
    [[ -s $work/floor.port ]] || { cat "$work/floor.err" >&2; echo "daemon_backup_bench: the floor's server does not listen" >&2; exit 1; }
    "$relay" "$( [[ $kind == backup ]] && echo send || echo receive )" $server "$(cat "$work/floor.port")" \
        "${agent[@]}" >"$work/floor.out" 2>>"$work/floor.err" || status=$?
    wait "$server_side" || status=$?
    [[ $status == 0 ]] || { cat "$work/floor.err" >&2; echo "daemon_backup_bench: the floor failed" >&2; exit 1; }
    cpu_ticks=$(cat "$work/floor.out")
}

# The plain copy: the same bytes through one TCP connection over the veth
# pair, from a sending process (sendfile) here to a receiving one that
# listens on the server's host and writes them to a file; prints the seconds
# from the receiver's accept to its last byte written.
plain_copy() {
    python3 - "$1" "$2" "$netns" "$server" <<'PYEOF'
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
PYEOF
}

best() {  # name value: keeps the smallest value seen under the name
    local name=$1 value=$2
    if [[ -z ${best_of[$name]:-} ]] || awk -v a="$value" -v b="${best_of[$name]}" 'BEGIN { exit !(a < b) }'; then
        best_of[$name]=$value
    fi
}
declare -A best_of fixed_ticks

differs() { echo "daemon_backup_bench: $1" >&2; exit 1; }

bytes='' small_bytes=''
for round in $(seq 1 "$rounds"); do
    for np in "${sizes[@]}"; do
        for tls in plain tls; do
            # The road's name in the table and in the best figures.
            name=backup; [[ $tls == plain ]] || name=backup+TLS
            store=$work/store.$np.tar
            [[ $tls == plain ]] || store=$work/store.tls.tar
            road backup "$np" $tls "$work" "$store"
            best "$name.$np.stream" "$stream_s"; best "$name.$np.road" "$road_s"; best "$name.$np.cpu" "$cpu_ticks"
            printf 'round %s: %-11s %5s: stream %.2f s, road %.2f s, daemon CPU %.2f s\n' "$round" "$name" "$np" \
                "$stream_s" "$road_s" "$(awk -v t="$cpu_ticks" -v hz="$ticks" 'BEGIN { print t / hz }')"
            if [[ -z $bytes ]]; then
                bytes=$(stat -c %s "$store")
                cp "$store" "$work/first.tar"
            fi
            cmp -s "$store" "$work/first.tar" || differs "the stored streams differ"
            [[ $tls == plain ]] || rm -f "$store"

            rm -rf "$work/restored"
            mkdir -p "$work/restored"
            name=restore; [[ $tls == plain ]] || name=restore+TLS
            road restore "$np" $tls "$work/restored" "$work/store.$np.tar"
            best "$name.$np.stream" "$stream_s"; best "$name.$np.road" "$road_s"; best "$name.$np.cpu" "$cpu_ticks"
            printf 'round %s: %-11s %5s: stream %.2f s, road %.2f s, daemon CPU %.2f s\n' "$round" "$name" "$np" \
                "$stream_s" "$road_s" "$(awk -v t="$cpu_ticks" -v hz="$ticks" 'BEGIN { print t / hz }')"
            diff -r "$work/tree" "$work/restored/tree" || differs "the restored tree differs"
            rm -rf "$work/restored"

            # The fixed part: the same roads with the 1 MiB tree.
            for kind in backup restore; do
                name=$kind; [[ $tls == plain ]] || name=$kind+TLS
                rm -rf "$work/small/restored"
                mkdir -p "$work/small/restored"
                where=$work/small; [[ $kind == backup ]] || where=$work/small/restored
                road $kind "$np" $tls "$where" "$work/small.tar"
                best "$name.$np.fixed" "$cpu_ticks"
                fixed_ticks[$kind]=$cpu_ticks
                if [[ $kind == restore ]]; then
                    diff -r "$work/small/tree" "$work/small/restored/tree" || differs "the restored small tree differs"
                    rm -f "$work/small.tar"
                elif [[ -z $small_bytes ]]; then
                    small_bytes=$(stat -c %s "$work/small.tar")
                    cp "$work/small.tar" "$work/small.first.tar"
                else
                    cmp -s "$work/small.tar" "$work/small.first.tar" || differs "the stored small streams differ"
                fi
            done
            printf 'round %s: %-11s %5s: 1 MiB roads, daemon CPU: backup %.2f s, restore %.2f s\n' "$round" \
                "$( [[ $tls == plain ]] && echo plain || echo TLS )" "$np" \
                "$(awk -v t="${fixed_ticks[backup]}" -v hz="$ticks" 'BEGIN { print t / hz }')" \
                "$(awk -v t="${fixed_ticks[restore]}" -v hz="$ticks" 'BEGIN { print t / hz }')"
        done
    done
    rm -rf "$work/small/restored"

    # The floor, both ways, with both trees.
    floor backup "$work" "$work/floor.tar"
    best floor.backup "$cpu_ticks"
    cmp -s "$work/floor.tar" "$work/first.tar" || differs "the floor's stream differs"
    rm -f "$work/floor.tar"
    floor_backup_ticks=$cpu_ticks
    rm -rf "$work/restored"
    floor restore "$work/restored" "$work/first.tar"
    best floor.restore "$cpu_ticks"
    diff -r "$work/tree" "$work/restored/tree" || differs "the floor's restored tree differs"
    rm -rf "$work/restored"
    floor_restore_ticks=$cpu_ticks
    floor backup "$work/small" "$work/floor.small.tar"
    best floor.backup.fixed "$cpu_ticks"
    cmp -s "$work/floor.small.tar" "$work/small.first.tar" || differs "the floor's small stream differs"
    floor_backup_small=$cpu_ticks
    rm -rf "$work/small/restored"
    floor restore "$work/small/restored" "$work/floor.small.tar"
    best floor.restore.fixed "$cpu_ticks"
    diff -r "$work/small/tree" "$work/small/restored/tree" || differs "the floor's restored small tree differs"
    rm -rf "$work/small/restored" "$work/floor.small.tar"
    printf 'round %s: floor CPU: pipe -> socket %.2f s (1 MiB: %.2f s), socket -> pipe %.2f s (1 MiB: %.2f s)\n' \
        "$round" "$(awk -v t="$floor_backup_ticks" -v hz="$ticks" 'BEGIN { print t / hz }')" \
        "$(awk -v t="$floor_backup_small" -v hz="$ticks" 'BEGIN { print t / hz }')" \
        "$(awk -v t="$floor_restore_ticks" -v hz="$ticks" 'BEGIN { print t / hz }')" \
        "$(awk -v t="$cpu_ticks" -v hz="$ticks" 'BEGIN { print t / hz }')"

    settle "$work/first.tar"
    copy_s=$(plain_copy "$work/first.tar" "$work/copy.bin")
    cmp -s "$work/first.tar" "$work/copy.bin" || differs "the copy differs"
    rm -f "$work/copy.bin"
    best plain "$copy_s"
    printf 'round %s: plain copy %.2f s\n' "$round" "$copy_s"

    # The agent alone, with a plain pipe where the daemon would be.
    settle "$work"/tree/*
    t0=$(now)
    "$zq/bin/bkup" -fcbF - 20 "$work/include.lst" "-zWHERE=$work" | cat > "$work/agent.tar"
    t1=$(now)
    cmp -s "$work/agent.tar" "$work/first.tar" || differs "the agent's archive differs"
    rm -rf "$work/restored"
    settle "$work/agent.tar"
    t2=$(now)
    cat "$work/agent.tar" | "$zq/bin/bkup" -fxbV - 20 "-zWHERE=$work/restored"
    t3=$(now)
    diff -r "$work/tree" "$work/restored/tree" || differs "the agent's restore differs"
    rm -rf "$work/restored" "$work/agent.tar"
    best agent.backup "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')"
    best agent.restore "$(awk -v a="$t2" -v b="$t3" 'BEGIN { print b - a }')"
done

mbs() { awk -v b="$bytes" -v s="$1" 'BEGIN { printf "%.1f", b / s / 1e6 }'; }
seconds() { awk -v t="$1" -v hz="$ticks" 'BEGIN { printf "%.2f", t / hz }'; }
# CPU seconds per GiB of the whole stream: ticks.
per_gib() { awk -v t="$1" -v hz="$ticks" -v b="$bytes" 'BEGIN { printf "%.2f", t / hz / (b / 1073741824) }'; }
# CPU seconds per GiB of the stream alone: ticks of the 1 GiB run, ticks of
# the 1 MiB run.
stream_per_gib() {
    awk -v t="$1" -v f="$2" -v hz="$ticks" -v b="$bytes" -v s="$small_bytes" \
        'BEGIN { printf "%.3f", (t - f) / hz / ((b - s) / 1073741824) }'
}
plain=${best_of[plain]}
floor_up=$(stream_per_gib "${best_of[floor.backup]}" "${best_of[floor.backup.fixed]}")
floor_down=$(stream_per_gib "${best_of[floor.restore]}" "${best_of[floor.restore.fixed]}")
printf 'Backup road through zqclientd: a 1 GiB tree (16 x 64 MiB random), stream of %s bytes\n' "$bytes"
printf '(1 MiB tree: %s bytes), veth pair %s -> %s, best of %s rounds:\n' "$small_bytes" "$client" "$server" "$rounds"
printf '  plain socket copy of the same bytes: %8s MB/s  (%.2f s)\n' "$(mbs "$plain")" "$plain"
printf '  the agent alone through a pipe:       backup %s MB/s (%.2f s), restore %s MB/s (%.2f s)\n' \
    "$(mbs "${best_of[agent.backup]}")" "${best_of[agent.backup]}" \
    "$(mbs "${best_of[agent.restore]}")" "${best_of[agent.restore]}"
printf '  the splice floor, CPU per GiB of the stream: pipe -> socket %s s (fixed part %s s),\n' \
    "$floor_up" "$(seconds "${best_of[floor.backup.fixed]}")"
printf '    socket -> pipe %s s (fixed part %s s)\n' "$floor_down" "$(seconds "${best_of[floor.restore.fixed]}")"
printf '  %-11s %9s %12s %8s %10s %16s %9s %16s %15s %14s\n' "" Netpacket "stream MB/s" ratio "road s" \
    "daemon CPU s/GiB" "fixed s" "stream CPU s/GiB" "floor CPU s/GiB" "ratio to floor"
for tls in plain tls; do
    for kind in backup restore; do
        name=$kind; [[ $tls == plain ]] || name=$kind+TLS
        floor_figure=$floor_up; [[ $kind == backup ]] || floor_figure=$floor_down
        for np in "${sizes[@]}"; do
            s=${best_of[$name.$np.stream]}
            stream=$(stream_per_gib "${best_of[$name.$np.cpu]}" "${best_of[$name.$np.fixed]}")
            printf '  %-11s %9s %12s %8s %10.2f %16s %9s %16s %15s %14s\n' "$name" "$np" "$(mbs "$s")" \
                "$(awk -v a="$plain" -v b="$s" 'BEGIN { printf "%.2f", a / b }')" "${best_of[$name.$np.road]}" \
                "$(per_gib "${best_of[$name.$np.cpu]}")" "$(seconds "${best_of[$name.$np.fixed]}")" "$stream" \
                "$floor_figure" "$(awk -v a="$stream" -v b="$floor_figure" 'BEGIN { printf "%.2f", a / b }')"
        done
    done
done
