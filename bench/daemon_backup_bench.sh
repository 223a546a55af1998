#!/bin/bash
# daemon_backup_bench.sh: the backup and restore roads through zqclientd,
# this tree's daemon against an earlier commit's in one run, in interleaved
# rounds, beside the floors of what moving the stream costs, on the same
# 1 GiB tree (16 files of 64 MiB of random data), at the default packet size
# (768) and at Netpacket=65536 in master.ini. The test peer plays the backup
# server on a host of its own (testing/servernet: a second private network
# namespace, 192.0.2.2, joined by a veth pair to the daemon's 192.0.2.1), as
# the daemon keeps its control port for its whole run and the peer listens on
# that port number for the call-back. In each round, for each packet size,
# each daemon in turn (this tree's first in odd rounds, the earlier one's
# first in even rounds) runs:
#   1. a backup: the test peer queues the job, the daemon calls back, runs the
#      stand-in agent (GNU tar) and sends the stream to the peer, which stores
#      it (verify level 0: no checksum); every store is compared with the
#      first (cmp), whichever daemon made it;
#   2. a restore of that store into a new directory, compared with the tree
#      (diff -r);
#   3. both again with a tree of 1 MiB (one file of random data), for the
#      fixed part of a road;
#   4. with ZQ_BENCH_TLS=1, both 1 GiB roads again with TLS on both channels
#      (certificates made with openssl for the run).
# Then, once per round:
#   5. the floors: the same agent, with the same command line, started by a
#      relay of the bench's own (zq_splice_relay) that moves the stream
#      between the agent's pipe and one TCP connection over the same veth
#      pair, its other end a sink (backup) or a sendfile source (restore) on
#      the server's host, with nothing looked at on the way: with splice(2)
#      alone, in blocking calls as large as the pipe (as large as an
#      unprivileged program may make it), and with reads and writes alone,
#      in blocking calls of up to 1 MiB through one buffer; each from the
#      agent's pipe to the socket (the backup's floor) and from the socket to
#      the agent's pipe (the restore's floor), with both trees;
#   6. the plain copy: the stored stream sent through one TCP connection
#      over the same veth pair, from one process (sendfile) on the daemon's
#      side to another on the server's side that writes it to a file;
#   7. for scale, the stand-in agent alone with a plain pipe in place of the
#      daemon: the archive made into "cat", and extracted from "cat".
# Printed for each road and packet size, for each daemon, the median of the
# rounds and the best (a busy machine moves one round's figure far from the
# next, so best against best flatters either side), and the ratio of this
# tree's median to the earlier one's:
#   - the stream phase in MB/s (10^6 bytes per second): from the start of the
#     stream (the peer's first read or write of it) to the moment its end is
#     known (the flush pattern arrived at the peer for a backup, the daemon's
#     Step Complete for it for a restore);
#   - the daemon's CPU (user + system, from /proc, the agent's excluded) per
#     GiB of the stream, for the whole road (queue, call-back, agent, stream,
#     flush, report, successor);
#   - the daemon's CPU per GiB of the stream alone: the 1 GiB road's CPU less
#     the 1 MiB road's of the same round, over the difference of their
#     streams, so that the fixed part does not count;
#   - whether the road meets its goal against the earlier commit: at least
#     as fast (median MB/s), at most 0.8 of its CPU per GiB (median, whole
#     road) for a backup and at most 0.9 for a restore.
# And the floors' CPU per GiB of the stream alone, measured the same way
# (each relay's own user + system from /proc, its 1 MiB run subtracted).
# CPU seconds are what the verdicts rest on; times stretch on a busy machine.
# The figures are comparable only on a quiet machine: the bench prints the
# 1-minute load average at its start and end, and says so when either is
# over 1. Not a test: nothing is asserted beyond the bytes arriving whole.
#
#   bench/daemon_backup_bench.sh [build-dir [earlier-commit]]
#       (default build/release and 7b88886, the tree before the stream was
#       spliced; as root)
#
# The earlier commit's daemon is exported with git archive and built
# (release) in build-dir/before-<commit>, which is kept for later runs.
# ZQ_BENCH_ROUNDS sets the rounds (default 5). Runs inside private
# namespaces (testing/nsrun, with testing/servernet inside); the data goes
# under the build directory and is removed at the end.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd -P)
. "$root/bench/build_targets.sh"
build=${1:-$root/build/release}
rounds=${ZQ_BENCH_ROUNDS:-5}
tls_too=${ZQ_BENCH_TLS:-0}
sizes=(768 65536)
port=1743

bench_earlier_daemon "$build" "${2:-7b88886}" daemon_backup_bench
before=$ZQ_BENCH_BEFORE
# A private process namespace too (with its own /proc, where the daemon's
# process ids are read): the daemon's successors end with the script.
bench_enter_namespaces "$build" "$0" zqclientd zq_splice_relay
relay=$build/daemon/zq_splice_relay
declare -A daemon_of=([now]=$build/daemon/zqclientd [before]=$build/before-$before/daemon/zqclientd)

load() { cut -d' ' -f1 /proc/loadavg; }
load_start=$(load)

bench_daemon_installation "$build" daemon_bench
ln -s "$root/testing/bkup/bkup" "$zq/bin/bkup"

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

# A fresh daemon (now or before) with the packet size in master.ini (768:
# the default, no key), with TLS on both channels when the third word is
# "tls". Its successors run the same program.
start_daemon() {
    local which=$1 netpacket=$2 tls=$3
    stop_daemon
    ln -sfn "${daemon_of[$which]}" "$zq/bin/zqclientd"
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

# One road: which kind netpacket tls|plain where store, where the tree lies
# under where (backup) or is restored under where (restore). Sets stream_s,
# cpu_ticks.
road() {
    local which=$1 kind=$2 netpacket=$3 tls=$4 where=$5 store=$6 pid command
    local -a peer_tls=()
    start_daemon "$which" "$netpacket" "$tls"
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
    nsenter --net="$netns" "$root/testing/peer/zqpeer" road "$kind" $client $port \
        --dest $server --callback-host $server --quiet --job 1 --netpacket "$netpacket" \
        --command "$command" --include "$work/include.lst" --store "$store" "${peer_tls[@]}" \
        > "$work/peer.out" 2>&1 || { cat "$work/peer.out" >&2; tail -30 "$ZQLOGNAME" >&2; exit 1; }
    wait "$sampler"
    stream_s=$(sed -n 's/^= stream phase \([0-9.]*\) s$/\1/p' "$work/peer.out")
    cpu_ticks=$(cat "$work/cpu")
    [[ -n $stream_s ]] || { echo "daemon_backup_bench: no stream phase in the peer's report" >&2; exit 1; }
}

# A floor: how (splice or rw) kind where store, as for road. The relay starts
# the agent with the command line the daemon gives it and moves the stream
# between its pipe and a TCP connection to the sink (backup: it writes the
# store) or the source (restore: it sends the store) on the server's host.
# Sets cpu_ticks, the relay's own, which it reads from /proc/self/stat once
# the agent has ended (a sampler could miss its last moments, which are all
# stream).
floor() {
    local how=$1 kind=$2 where=$3 store=$4 server_side status=0 mode
    local -a agent
    rm -f "$work/floor.port"
    if [[ $kind == backup ]]; then
        agent=("$zq/bin/bkup" -fcbF - 20 "$work/include.lst" "-zWHERE=$where")
        settle "$where"/tree/*
        nsenter --net="$netns" "$relay" sink $server "$work/floor.port" "$store" 2>"$work/floor.err" &
        mode=send
    else
        agent=("$zq/bin/bkup" -fxbV - 20 "-zWHERE=$where")
        settle "$store"
        nsenter --net="$netns" "$relay" source $server "$work/floor.port" "$store" 2>"$work/floor.err" &
        mode=receive
    fi
    [[ $how == splice ]] || mode=$mode-rw
    server_side=$!
    for _ in $(seq 1 250); do [[ -s $work/floor.port ]] && break; pause 0.02; done
    [[ -s $work/floor.port ]] || { cat "$work/floor.err" >&2; echo "daemon_backup_bench: the floor's server does not listen" >&2; exit 1; }
    "$relay" "$mode" $server "$(cat "$work/floor.port")" "${agent[@]}" >"$work/floor.out" 2>>"$work/floor.err" || status=$?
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

# Each figure's values, one per round: figures[name] is a list of numbers.
declare -A figures
note() { figures[$1]="${figures[$1]:-} $2"; }
differs() { echo "daemon_backup_bench: $1" >&2; exit 1; }
seconds() { awk -v t="$1" -v hz="$ticks" 'BEGIN { printf "%.2f", t / hz }'; }

bytes='' small_bytes=''
# One daemon's roads at one packet size in one round (plain; TLS too when
# asked): the 1 GiB backup and restore, then the 1 MiB ones.
daemon_roads() {
    local which=$1 np=$2 round=$3 tls name store
    local -A big small
    for tls in plain $( [[ $tls_too == 1 ]] && echo tls ); do
        for kind in backup restore; do
            name=$kind; [[ $tls == plain ]] || name=$kind+TLS
            store=$work/store.$np.tar
            if [[ $kind == backup ]]; then
                road "$which" backup "$np" $tls "$work" "$store"
                if [[ -z $bytes ]]; then
                    bytes=$(stat -c %s "$store")
                    cp "$store" "$work/first.tar"
                fi
                cmp -s "$store" "$work/first.tar" || differs "the stored streams differ ($which, $name, $np)"
            else
                rm -rf "$work/restored"
                mkdir -p "$work/restored"
                road "$which" restore "$np" $tls "$work/restored" "$store"
                diff -r "$work/tree" "$work/restored/tree" || differs "the restored tree differs ($which, $name, $np)"
                rm -rf "$work/restored"
            fi
            note "$name.$np.$which.mbs" "$(awk -v b="$bytes" -v s="$stream_s" 'BEGIN { printf "%.1f", b / s / 1e6 }')"
            note "$name.$np.$which.cpu" \
                "$(awk -v t="$cpu_ticks" -v hz="$ticks" -v b="$bytes" 'BEGIN { printf "%.3f", t / hz / (b / 1073741824) }')"
            big[$kind]=$cpu_ticks
            printf 'round %s: %-6s %-11s %5s: stream %.2f s, daemon CPU %s s\n' "$round" "$which" "$name" "$np" \
                "$stream_s" "$(seconds "$cpu_ticks")"
        done
        [[ $tls == plain ]] || continue
        # The fixed part: the same roads with the 1 MiB tree.
        for kind in backup restore; do
            rm -rf "$work/small/restored"
            mkdir -p "$work/small/restored"
            if [[ $kind == backup ]]; then
                road "$which" backup "$np" plain "$work/small" "$work/small.tar"
                if [[ -z $small_bytes ]]; then
                    small_bytes=$(stat -c %s "$work/small.tar")
                    cp "$work/small.tar" "$work/small.first.tar"
                fi
                cmp -s "$work/small.tar" "$work/small.first.tar" || differs "the stored small streams differ"
            else
                road "$which" restore "$np" plain "$work/small/restored" "$work/small.tar"
                diff -r "$work/small/tree" "$work/small/restored/tree" || differs "the restored small tree differs"
            fi
            note "$kind.$np.$which.stream_cpu" "$(stream_per_gib "${big[$kind]}" "$cpu_ticks")"
            small[$kind]=$cpu_ticks
        done
        rm -rf "$work/small/restored"
        printf 'round %s: %-6s %5s: 1 MiB roads, daemon CPU: backup %s s, restore %s s\n' "$round" "$which" "$np" \
            "$(seconds "${small[backup]}")" "$(seconds "${small[restore]}")"
    done
}
# CPU seconds per GiB of the stream alone: ticks of the 1 GiB run, ticks of
# the 1 MiB run.
stream_per_gib() {
    awk -v t="$1" -v f="$2" -v hz="$ticks" -v b="$bytes" -v s="$small_bytes" \
        'BEGIN { printf "%.3f", (t - f) / hz / ((b - s) / 1073741824) }'
}

for round in $(seq 1 "$rounds"); do
    order=(now before)
    (( round % 2 == 1 )) || order=(before now)
    for np in "${sizes[@]}"; do
        for which in "${order[@]}"; do daemon_roads "$which" "$np" "$round"; done
    done

    # The floors, both ways, both relays, with both trees.
    for how in splice rw; do
        floor $how backup "$work" "$work/floor.tar"
        cmp -s "$work/floor.tar" "$work/first.tar" || differs "the $how floor's stream differs"
        rm -f "$work/floor.tar"
        up=$cpu_ticks
        rm -rf "$work/restored"
        floor $how restore "$work/restored" "$work/first.tar"
        diff -r "$work/tree" "$work/restored/tree" || differs "the $how floor's restored tree differs"
        rm -rf "$work/restored"
        down=$cpu_ticks
        floor $how backup "$work/small" "$work/floor.small.tar"
        cmp -s "$work/floor.small.tar" "$work/small.first.tar" || differs "the $how floor's small stream differs"
        up_small=$cpu_ticks
        rm -rf "$work/small/restored"
        floor $how restore "$work/small/restored" "$work/floor.small.tar"
        diff -r "$work/small/tree" "$work/small/restored/tree" || differs "the $how floor's restored small tree differs"
        rm -rf "$work/small/restored" "$work/floor.small.tar"
        note "floor.$how.backup" "$(stream_per_gib "$up" "$up_small")"
        note "floor.$how.restore" "$(stream_per_gib "$down" "$cpu_ticks")"
        printf 'round %s: %s floor CPU: pipe -> socket %s s (1 MiB: %s s), socket -> pipe %s s (1 MiB: %s s)\n' \
            "$round" "$how" "$(seconds "$up")" "$(seconds "$up_small")" "$(seconds "$down")" "$(seconds "$cpu_ticks")"
    done

    settle "$work/first.tar"
    copy_s=$(plain_copy "$work/first.tar" "$work/copy.bin")
    cmp -s "$work/first.tar" "$work/copy.bin" || differs "the copy differs"
    rm -f "$work/copy.bin"
    note plain "$(awk -v b="$bytes" -v s="$copy_s" 'BEGIN { printf "%.1f", b / s / 1e6 }')"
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
    note agent.backup "$(awk -v b="$bytes" -v a="$t0" -v c="$t1" 'BEGIN { printf "%.1f", b / (c - a) / 1e6 }')"
    note agent.restore "$(awk -v b="$bytes" -v a="$t2" -v c="$t3" 'BEGIN { printf "%.1f", b / (c - a) / 1e6 }')"
done
load_end=$(load)

# median NAME, best NAME low|high: of the figure's values.
median() {
    tr ' ' '\n' <<<"${figures[$1]}" | sed '/^$/d' | sort -g |
        awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
best() {
    tr ' ' '\n' <<<"${figures[$1]}" | sed '/^$/d' | sort -g | { if [[ $2 == high ]]; then tail -n 1; else head -n 1; fi; }
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

printf '\nzqclientd %s (now) against %s (before): a 1 GiB tree (16 x 64 MiB random), stream of %s bytes\n' \
    "$ZQ_BENCH_NOW" "$before" "$bytes"
printf '(1 MiB tree: %s bytes), veth pair %s -> %s, %s rounds; each figure: median (best)\n' "$small_bytes" \
    "$client" "$server" "$rounds"
printf '1-minute load average: %s at the start, %s at the end\n' "$load_start" "$load_end"
if awk -v a="$load_start" -v b="$load_end" 'BEGIN { exit !(a > 1 || b > 1) }'; then
    printf 'WARNING: the machine was not quiet (load over 1): these figures are not comparable with a quiet run\n'
fi
printf '  plain socket copy of the same bytes: %s MB/s (%s)\n' "$(median plain)" "$(best plain high)"
printf '  the agent alone through a pipe: backup %s MB/s (%s), restore %s MB/s (%s)\n' \
    "$(median agent.backup)" "$(best agent.backup high)" "$(median agent.restore)" "$(best agent.restore high)"
printf '  the floors, CPU s per GiB of the stream alone:\n'
printf '    splice relay:          pipe -> socket %s (%s), socket -> pipe %s (%s)\n' \
    "$(median floor.splice.backup)" "$(best floor.splice.backup low)" \
    "$(median floor.splice.restore)" "$(best floor.splice.restore low)"
printf '    read/write relay, 1 MiB: pipe -> socket %s (%s), socket -> pipe %s (%s)\n' \
    "$(median floor.rw.backup)" "$(best floor.rw.backup low)" "$(median floor.rw.restore)" "$(best floor.rw.restore low)"
printf '  %-11s %6s  %-31s  %-29s  %-29s  %s\n' "" "" "stream MB/s" "daemon CPU s/GiB, whole road" \
    "daemon CPU s/GiB, stream alone" ""
printf '  %-11s %6s  %-13s %-13s %-4s %-12s %-12s %-4s %-12s %-12s %-4s  %s\n' road Netpkt now before n/b now before \
    n/b now before n/b "goal (MB/s >= before, CPU <= 0.8 backup, 0.9 restore)"
goals_met=0 goals=0
row() {
    local name=$1 np=$2 goal=$3 m_now m_before c_now c_before s_now s_before verdict
    m_now=$(median "$name.$np.now.mbs")
    m_before=$(median "$name.$np.before.mbs")
    c_now=$(median "$name.$np.now.cpu")
    c_before=$(median "$name.$np.before.cpu")
    verdict=''
    if [[ -n $goal ]]; then
        goals=$((goals + 1))
        if awk -v a="$m_now" -v b="$m_before" -v c="$c_now" -v d="$c_before" -v g="$goal" \
            'BEGIN { exit !(a >= b && c <= g * d) }'; then
            verdict=met
            goals_met=$((goals_met + 1))
        else
            verdict='NOT met'
        fi
    fi
    if [[ -n ${figures[$name.$np.now.stream_cpu]:-} ]]; then
        s_now="$(median "$name.$np.now.stream_cpu") ($(best "$name.$np.now.stream_cpu" low))"
        s_before="$(median "$name.$np.before.stream_cpu") ($(best "$name.$np.before.stream_cpu" low))"
        s_ratio=$(ratio "$(median "$name.$np.now.stream_cpu")" "$(median "$name.$np.before.stream_cpu")")
    else
        s_now=- s_before=- s_ratio=-
    fi
    printf '  %-11s %6s  %-13s %-13s %-4s %-12s %-12s %-4s %-12s %-12s %-4s  %s\n' "$name" "$np" \
        "$m_now ($(best "$name.$np.now.mbs" high))" "$m_before ($(best "$name.$np.before.mbs" high))" \
        "$(ratio "$m_now" "$m_before")" "$c_now ($(best "$name.$np.now.cpu" low))" \
        "$c_before ($(best "$name.$np.before.cpu" low))" "$(ratio "$c_now" "$c_before")" \
        "$s_now" "$s_before" "$s_ratio" "$verdict"
}
for np in "${sizes[@]}"; do row backup "$np" 0.8; done
for np in "${sizes[@]}"; do row restore "$np" 0.9; done
if [[ $tls_too == 1 ]]; then
    for np in "${sizes[@]}"; do row backup+TLS "$np" ''; done
    for np in "${sizes[@]}"; do row restore+TLS "$np" ''; done
fi
printf '  goals met: %s of %s\n' "$goals_met" "$goals"
