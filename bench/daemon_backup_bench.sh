#!/bin/bash
# daemon_backup_bench.sh: one run, on the same 1 GiB tree (16 files of 64 MiB
# of random data), of
#   1. a backup through zqclientd on loopback: the test peer queues the job,
#      the daemon calls back, runs the stand-in agent (GNU tar) and sends the
#      stream to the peer, which stores it (verify level 0: no checksum);
#   2. a plain socket copy of the same bytes (the stored stream) on loopback:
#      a small Python sender and receiver, no protocol;
# printing MB/s (10^6 bytes per second) of each and the ratio daemon / plain
# (1 would mean the daemon's road costs nothing beyond the bytes' copy).
# The daemon's figure covers the whole road: queue, call-back, agent start,
# stream, flush, summary. Not a test: nothing is asserted beyond the stream
# arriving whole.
#
#   bench/daemon_backup_bench.sh [build-dir]      (default build/release; as root)
#
# Runs inside private namespaces (testing/nsrun); the data goes under the
# build directory and is removed at the end.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd -P)
build=${1:-$root/build/release}
port=1743

if [[ "${ZQ_BENCH_INSIDE:-}" != 1 ]]; then
    if [[ ! -f $build/build.ninja ]]; then
        cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    fi
    cmake --build "$build" --target zqclientd >/dev/null
    build=$(cd "$build" && pwd -P)
    export ZQ_BENCH_INSIDE=1
    # A private process namespace too: the daemon's successors end with the script.
    exec "$root/testing/nsrun" -- unshare --pid --fork --kill-child -- "$0" "$build"
fi

work=$(mktemp -d "$build/daemon_bench.XXXXXX")
zq=$work/zq
finish() {
    if [[ -f $zq/zqclientd.pid ]]; then kill "$(cat "$zq/zqclientd.pid")" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap finish EXIT

mkdir -p "$zq"/{bin,lib,util,zqinit/xresources,lists.dir,profiles.dir,info.dir,reports.dir,logs.dir}
ln -s "$build/daemon/zqclientd" "$zq/bin/zqclientd"
ln -s "$root/testing/bkup/bkup" "$zq/bin/bkup"
printf '#!/bin/sh\necho "Job exit status: $3"\n' > "$zq/bin/mk_job_summary"
chmod 0755 "$zq/bin/mk_job_summary"
printf '[Configuration Options]\nIsClient=1\n\n[Debugging]\nzqclient=1\n\n[Server Information]\nServer1=127.0.0.1\n' \
    > "$zq/zqinit/master.ini"

mkdir -p "$work/tree"
for i in $(seq -w 1 16); do head -c 64M /dev/urandom > "$work/tree/part$i.bin"; done
echo tree > "$work/include.lst"
cat "$work"/tree/* > /dev/null

export ZQDIR=$zq ZQLOGNAME=$zq/logs.dir/zqclientd-bench.log PATH=/usr/bin:/bin LC_ALL=C
"$zq/bin/zqclientd" -c $port -p "$zq/zqclientd.pid" >"$work/daemon.out" 2>&1 &
listening() { ss -ltn "sport = :$port" | grep -q LISTEN; }
for _ in $(seq 1 250); do listening && break; sleep 0.04; done
listening || { echo "daemon_backup_bench: zqclientd does not listen" >&2; exit 1; }

now() { date +%s.%N; }
store=$work/store.tar
t0=$(now)
"$root/testing/peer/zqpeer" road backup 127.0.0.1 $port --quiet --job 1 \
    --command "-fcbF - 20 F -zWHERE=$work" --include "$work/include.lst" --store "$store" \
    > "$work/peer.out" 2>&1 || { cat "$work/peer.out" >&2; exit 1; }
t1=$(now)
bytes=$(stat -c %s "$store")

# The plain copy: the same bytes through one loopback TCP connection.
copy=$work/copy.bin
python3 - "$store" "$copy" <<'EOF'
import socket, sys, threading
src, dst = sys.argv[1], sys.argv[2]
listener = socket.create_server(("127.0.0.1", 0))
def receive():
    conn, _ = listener.accept()
    with conn, open(dst, "wb") as out:
        while True:
            chunk = conn.recv(1 << 16)
            if not chunk:
                return
            out.write(chunk)
thread = threading.Thread(target=receive)
thread.start()
with socket.create_connection(listener.getsockname()) as s, open(src, "rb") as f:
    s.sendfile(f)
thread.join()
EOF
t2=$(now)
cmp -s "$store" "$copy" || { echo "daemon_backup_bench: the copy differs" >&2; exit 1; }

mbs() { awk -v b="$bytes" -v s="$1" 'BEGIN { printf "%.1f", b / s / 1e6 }'; }
daemon_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
plain_s=$(awk -v a="$t1" -v b="$t2" 'BEGIN { print b - a }')
printf 'Backup of a 1 GiB tree (16 x 64 MiB random), stream of %s bytes, loopback:\n' "$bytes"
printf '  through zqclientd (queue, call-back, agent, stream, summary): %8s MB/s  (%.2f s)\n' \
    "$(mbs "$daemon_s")" "$daemon_s"
printf '  plain socket copy of the same bytes:                          %8s MB/s  (%.2f s)\n' \
    "$(mbs "$plain_s")" "$plain_s"
printf '  ratio daemon / plain: %s\n' "$(awk -v a="$plain_s" -v b="$daemon_s" 'BEGIN { printf "%.2f", a / b }')"
