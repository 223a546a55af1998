#!/bin/bash
# daemon_conversation_bench.sh: conversations per second of a stand-alone
# zqclientd, beside the specified disconnect pause. Each conversation is
# served by a fresh daemon process (the successor that the one before
# started), so the figure shows what a hand-over costs. One client process
# (the test peer's ServerRole, standing in for the backup server on
# 127.0.0.1) holds the conversations one after the other, each starting as
# soon as the one before has ended on the client's side:
#   1. ZQ_BENCH_CONVERSATIONS (default 200) version requests (request 62)
#      after which the client hangs up: the version request itself involves
#      no disconnect pause, so these conversations cost the hand-over and the
#      conversation alone. A connection the daemon closes because it came
#      while the conversation before was still ending is tried again at once
#      (as the server would) and counted;
#   2. ZQ_BENCH_PAUSED (default 10) version requests that end with the
#      server's Disconnect, whose handler pauses for the specified 2 seconds
#      before it closes the channels: what the pause costs per conversation.
# A conversation is timed from its opening (the "Connect" acknowledgement and
# the data channel) to the opening of the next one: the conversation, its end
# and the hand-over to the next daemon. Printed: seconds per conversation and
# conversations per second for both, and the ratio of a conversation with
# the Disconnect to the specified pause (1 would mean that the conversation
# and the hand-over cost nothing beyond the pause).
# Not a test: nothing is asserted beyond every conversation being served.
#
#   bench/daemon_conversation_bench.sh [build-dir]   (default build/release; as root)
#
# Runs inside private namespaces (testing/nsrun, with a process namespace of
# its own so that the daemon's successors end with the script).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd -P)
. "$root/bench/build_targets.sh"
build=${1:-$root/build/release}
port=1743
pause_s=2
conversations=${ZQ_BENCH_CONVERSATIONS:-200}
paused=${ZQ_BENCH_PAUSED:-10}

bench_enter_namespaces "$build" "$0" zqclientd

work=$(mktemp -d "$build/conversation_bench.XXXXXX")
zq=$work/zq
finish() {
    if [[ -f $zq/zqclientd.pid ]]; then kill "$(cat "$zq/zqclientd.pid")" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap finish EXIT

mkdir -p "$zq"/{bin,lib,util,zqinit/xresources,lists.dir,profiles.dir,info.dir,reports.dir,logs.dir}
ln -s "$build/daemon/zqclientd" "$zq/bin/zqclientd"
printf '[Configuration Options]\nIsClient=1\n\n[Debugging]\nzqclient=1\n\n[Server Information]\nServer1=127.0.0.1\n' \
    > "$zq/zqinit/master.ini"
export ZQDIR=$zq ZQLOGNAME=$zq/logs.dir/zqclientd-bench.log PATH=/usr/bin:/bin LC_ALL=C

bench_start_zqclientd "$zq" $port "$work/daemon.out"

# Holds count + 1 conversations and prints the seconds from the opening of
# the first (its "Connect" acknowledgement and data channel) to the opening
# of the last, that is count whole cycles of conversation, end and hand-over,
# and the connections tried again.
run_conversations() {
    python3 - "$root/testing/peer" "$port" "$1" "$2" <<'EOF'
import sys, time
sys.path.insert(0, sys.argv[1])
from peer import ConnectionClosed, ServerRole
port, count, disconnect = int(sys.argv[2]), int(sys.argv[3]), sys.argv[4] == "disconnect"
again = 0
opened = []
for _ in range(count + 1):
    while True:
        srv = ServerRole("127.0.0.1", port)
        try:
            srv.connect()
        except ConnectionClosed:
            # Closed by the daemon whose conversation was still ending.
            srv.close()
            again += 1
            if again > 1000 * (count + 1):
                sys.exit("the daemon keeps closing the connections")
            continue
        break
    opened.append(time.monotonic())
    ack = srv.request(62, {})
    if not ack.text(76):
        sys.exit("no version in the answer")
    if disconnect:
        srv.disconnect()
    else:
        srv.close()
print("%.6f %d" % (opened[-1] - opened[0], again))
EOF
}

read -r quick_s quick_again < <(run_conversations "$conversations" hangup)
read -r paused_s paused_again < <(run_conversations "$paused" disconnect)

per() { awk -v s="$1" -v n="$2" 'BEGIN { printf "%.3f", s / n }'; }
rate() { awk -v s="$1" -v n="$2" 'BEGIN { printf "%.2f", n / s }'; }
quick_each=$(per "$quick_s" "$conversations")
paused_each=$(per "$paused_s" "$paused")
printf 'Conversations of a stand-alone zqclientd (%s), one client on 127.0.0.1, a fresh daemon each:\n' "$build"
printf '  version request, then the client hangs up (no disconnect pause involved):\n'
printf '    %d conversations: %.3f s each, %s per second (%d connections tried again)\n' \
    "$conversations" "$quick_each" "$(rate "$quick_s" "$conversations")" "$quick_again"
printf '  version request ended by the Disconnect (the specified pause of %d s):\n' "$pause_s"
printf '    %d conversations: %.3f s each, %s per second (%d connections tried again)\n' \
    "$paused" "$paused_each" "$(rate "$paused_s" "$paused")" "$paused_again"
printf '  a conversation with the Disconnect / the specified pause: %s\n' \
    "$(awk -v a="$paused_each" -v p="$pause_s" 'BEGIN { printf "%.2f", a / p }')"
printf '  beyond the pause, per conversation: %.3f s\n' \
    "$(awk -v a="$paused_each" -v p="$pause_s" 'BEGIN { print a - p }')"
