#!/bin/bash
# daemon_flood_bench.sh: a stand-alone zqclientd serving the backup server
# while local users flood its control port, at the real time limits (a
# release build: no test divisor). Not a test: it prints figures.
#
# The flood: ZQ_FLOOD_PROCESSES (default 3) processes of the unprivileged
# user nobody (testing/flood/zqflood hold), each holding up to
# ZQ_FLOOD_CONNECTIONS (default 100) connections from ZQ_FLOOD_ADDRESSES
# (default 400) addresses of 127.1.0.0/16 (none a configured server) and
# opening another at once for every one the daemon closes. Meanwhile the
# server (127.0.0.1, the test peer's ServerRole) holds its conversations:
# a version request, then the Disconnect, each starting as soon as the one
# before has ended on its side.
#   1. ZQ_FLOOD_BACK_TO_BACK (default 60) conversations under the held,
#      silent flood: for each, the seconds from the server's connect to the
#      "Connect" acknowledgement; the most, and how many took more than 5 s
#      or were lost (no acknowledgement within 60 s).
#   2. For each flood kind (connect and close at once; held and silent; held
#      after 4 KiB of garbage), against a fresh daemon, ZQ_FLOOD_CONVERSATIONS
#      (default 15) conversations one by one: the refusal lines the daemons
#      logged during each ("Refused a connection from ..." and "... more
#      connection(s) from ... were refused after the last line"; those of the
#      flood's first 2 seconds count with the first conversation), the most
#      and on average, the log's growth from the flood's start, and how many
#      conversations were served.
#
#   bench/daemon_flood_bench.sh [build-dir]   (default build/release; as root)
#
# Runs inside private namespaces (testing/nsrun, with a process namespace of
# its own so that the daemon's successors end with the script).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd -P)
. "$root/bench/build_targets.sh"
build=${1:-$root/build/release}
port=1743
processes=${ZQ_FLOOD_PROCESSES:-3}
connections=${ZQ_FLOOD_CONNECTIONS:-100}
addresses=${ZQ_FLOOD_ADDRESSES:-400}
back_to_back=${ZQ_FLOOD_BACK_TO_BACK:-60}
conversations=${ZQ_FLOOD_CONVERSATIONS:-15}

bench_enter_namespaces "$build" "$0" zqclientd

work=$(mktemp -d "$build/flood_bench.XXXXXX")
chmod 755 "$work"
zq=$work/zq
flood_pids=()
stop_flood() {
    local p
    for p in "${flood_pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${flood_pids[@]}"; do wait "$p" 2>/dev/null || true; done
    flood_pids=()
}
finish() {
    stop_flood
    if [[ -f $zq/zqclientd.pid ]]; then kill "$(cat "$zq/zqclientd.pid")" 2>/dev/null || true; fi
    if [[ -n "${ZQ_BENCH_KEEP:-}" ]]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap finish EXIT

mkdir -p "$zq"/{bin,lib,util,zqinit/xresources,lists.dir,profiles.dir,info.dir,reports.dir,logs.dir}
ln -s "$build/daemon/zqclientd" "$zq/bin/zqclientd"
# Every daemon's log instance is kept whole (no instance reused, no size
# rotation), so that the lines can be counted over the whole run.
printf '[Configuration Options]\nIsClient=1\n\n[Debugging]\nzqclient=1\n\n[Server Information]\nServer1=127.0.0.1\n\n%s\n' \
    '[LogFiles]
zqclient=5000
[LogRetentionInstances]
default=5000
[MaxLogKB]
default=4000000' > "$zq/zqinit/master.ini"
export ZQDIR=$zq PATH=/usr/bin:/bin LC_ALL=C

# A fresh daemon (its notes of the refusals logged start empty).
start_daemon() { bench_start_zqclientd "$zq" $port "$work/daemon.out"; }
stop_daemon() {
    kill "$(cat "$zq/zqclientd.pid")" 2>/dev/null || true
    for _ in $(seq 1 250); do
        ss -ltn "sport = :$port" | grep -q LISTEN || return 0
        sleep 0.04
    done
    echo "daemon_flood_bench: zqclientd does not stop" >&2
    exit 1
}

flood=$root/testing/flood/zqflood
# The flood's processes run a copy on the private /tmp: user nobody may not
# pass the directories above the checkout (a checkout under /root, say).
nobody_flood=$(mktemp -d /tmp/flood_bench.XXXXXX)/zqflood
chmod 755 "${nobody_flood%/*}"
cp "$flood" "$nobody_flood"
start_flood() {
    local kind=$1 i
    for ((i = 0; i < processes; ++i)); do
        # The processes share the addresses, each starting at another part.
        setpriv --reuid=nobody --regid=nogroup --clear-groups -- python3 "$nobody_flood" hold --port $port \
            --first 127.1.0.1 --addresses "$addresses" --offset $((i * addresses / processes)) \
            --connections "$connections" --kind "$kind" >>"$work/flood.out" 2>&1 &
        flood_pids+=($!)
    done
    sleep 2  # let the flood build up before the server's first conversation
}
log_bytes() { cat "$zq"/logs.dir/* 2>/dev/null | wc -c; }
refusal_lines() {
    cat "$zq"/logs.dir/* 2>/dev/null | grep -c -e 'Refused a connection from' -e 'were refused after the last line' || true
}

printf 'zqclientd (%s) under a flood of %d processes x %d connections from %d addresses:\n' \
    "$build" "$processes" "$connections" "$addresses"

start_daemon
start_flood held
python3 "$flood" converse --port $port --count "$back_to_back" --disconnect >"$work/converse.out" || true
stop_flood
awk -v n="$back_to_back" '
    $1 == "open" { opened++; if ($3 > most) most = $3; if ($3 > 5) slow++ }
    $1 == "lost" { lost++ }
    END { printf "  %d back-to-back conversations (held, silent flood): %d opened, most %.3f s to open, %d over 5 s, %d lost\n", n, opened, most, slow, lost }' \
    "$work/converse.out"

stop_daemon

for kind in close held garbage; do
    start_daemon
    most=0
    total=0
    served=0
    # The flood's lines before the first conversation count with the first.
    before=$(refusal_lines)
    bytes_before=$(log_bytes)
    started=$(date +%s.%N)
    start_flood "$kind"
    for ((c = 1; c <= conversations; ++c)); do
        if python3 "$flood" converse --port $port --count 1 --disconnect >>"$work/converse-$kind.out"; then
            served=$((served + 1))
        fi
        lines=$(( $(refusal_lines) - before ))
        before=$((before + lines))
        total=$((total + lines))
        ((lines > most)) && most=$lines
    done
    seconds=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
    growth=$(( $(log_bytes) - bytes_before ))
    stop_flood
    stop_daemon
    printf '  flood kind %-7s: %d of %d conversations served in %s s; refusal lines per conversation: most %d, on average %s; log grew %d bytes\n' \
        "$kind" "$served" "$conversations" "$seconds" "$most" \
        "$(awk -v t="$total" -v n="$conversations" 'BEGIN { printf "%.1f", t / n }')" "$growth"
done
