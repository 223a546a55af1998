# Sourced by the benchmarks (after they set $root, the top of the
# repository).
#
# bench_build BUILD TARGET...: makes BUILD a release build tree of the
# repository when it is none yet, then builds the targets in it, quietly.
bench_build() {
    local build=$1
    shift
    if [[ ! -f $build/build.ninja ]]; then
        cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    fi
    cmake --build "$build" --target "$@" >/dev/null
}

# bench_earlier_daemon BUILD REV NAME: run outside the private namespaces,
# exports ZQ_BENCH_BEFORE (REV, short) and ZQ_BENCH_NOW (HEAD, with
# "+changes" when the daemon's sources differ from it), and builds the
# daemon of REV (release) in BUILD/before-REV, which is kept for later runs,
# unless it is there (NAME, the bench's, in the message). Inside them it does
# nothing.
bench_earlier_daemon() {
    local build=$1 rev=$2 name=$3 before now_commit before_build src
    [[ "${ZQ_BENCH_INSIDE:-}" == 1 ]] && return 0
    before=$(git -C "$root" rev-parse --short "$rev")
    now_commit=$(git -C "$root" rev-parse --short HEAD)
    git -C "$root" diff --quiet HEAD -- daemon protocol runtime || now_commit="$now_commit+changes"
    export ZQ_BENCH_BEFORE=$before ZQ_BENCH_NOW=$now_commit
    mkdir -p "$build"
    build=$(cd "$build" && pwd -P)
    before_build=$build/before-$before
    if [[ ! -x $before_build/daemon/zqclientd ]]; then
        echo "$name: building the daemon of $before in $before_build" >&2
        src=$(mktemp -d "$build/before-src.XXXXXX")
        git -C "$root" archive "$before" | tar -x -C "$src"
        (root=$src && bench_build "$before_build" zqclientd)
        rm -rf "$src"
    fi
}

# bench_daemon_installation BUILD STEM: the bench's work folder
# BUILD/STEM.XXXXXX ($work) with a test installation in it ($zq: its folders
# and a job summary program that prints the job's exit status), the path of
# the server host's network namespace ($netns, made by testing/servernet),
# and a trap that, at the script's exit, ends the daemon named by the
# installation's pid file, unmounts the namespace and removes the folder.
bench_daemon_installation() {
    work=$(mktemp -d "$1/$2.XXXXXX")
    zq=$work/zq
    netns=$work/server.netns
    trap bench_daemon_finish EXIT
    mkdir -p "$zq"/{bin,lib,util,zqinit/xresources,lists.dir,profiles.dir,info.dir,reports.dir,logs.dir}
    printf '#!/bin/sh\necho "Job exit status: $3"\n' > "$zq/bin/mk_job_summary"
    chmod 0755 "$zq/bin/mk_job_summary"
}
bench_daemon_finish() {
    if [[ -f $zq/zqclientd.pid ]]; then kill "$(cat "$zq/zqclientd.pid")" 2>/dev/null || true; fi
    umount "$netns" 2>/dev/null || true
    rm -rf "$work"
}

# bench_build_earlier REV WORK DRIVER MARKER TARGET: exports commit REV of the
# repository into WORK/src, puts this tree's DRIVER (a path from the top) in
# it, adds TARGET's lines of mdconfig/CMakeLists.txt (from the comment line
# that begins with MARKER to TARGET's target_link_libraries) where REV lacks
# them, and builds TARGET in the release tree WORK/build (bench_build).
bench_build_earlier() {
    local rev=$1 work=$2 driver=$3 marker=$4 target=$5
    mkdir -p "$work/src/$(dirname "$driver")"
    git -C "$root" archive "$rev" | tar -x -C "$work/src"
    cp "$root/$driver" "$work/src/$driver"
    grep -q "$target" "$work/src/mdconfig/CMakeLists.txt" ||
        sed -n "/^$marker/,/^target_link_libraries($target/p" \
            "$root/mdconfig/CMakeLists.txt" >>"$work/src/mdconfig/CMakeLists.txt"
    (root=$work/src && bench_build "$work/build" "$target")
}

# bench_start_zqclientd ZQ PORT OUT: starts $ZQ/bin/zqclientd stand-alone on
# the port with the pid file $ZQ/zqclientd.pid (its output appended to OUT)
# and waits until it listens and has written the pid file; ends the script
# with status 1 when it does not.
bench_start_zqclientd() {
    local zq=$1 port=$2 out=$3
    "$zq/bin/zqclientd" -c "$port" -p "$zq/zqclientd.pid" >>"$out" 2>&1 &
    for _ in $(seq 1 250); do
        ss -ltn "sport = :$port" | grep -q LISTEN && [[ -s $zq/zqclientd.pid ]] && break
        sleep 0.04
    done
    ss -ltn "sport = :$port" | grep -q LISTEN || { echo "$(basename "$0"): zqclientd does not listen" >&2; exit 1; }
}

# bench_enter_namespaces BUILD SCRIPT TARGET...: run outside the private
# namespaces, builds the targets in BUILD (bench_build) and runs SCRIPT again,
# with the absolute path of BUILD as its argument, inside testing/nsrun and a
# process namespace of its own (with its own /proc), so that a stand-alone
# daemon's successors end with the script; does not return. Run inside
# them, it returns at once.
bench_enter_namespaces() {
    local build=$1 script=$2
    shift 2
    [[ "${ZQ_BENCH_INSIDE:-}" == 1 ]] && return 0
    bench_build "$build" "$@"
    build=$(cd "$build" && pwd -P)
    export ZQ_BENCH_INSIDE=1
    exec "$root/testing/nsrun" --keep "$build" -- unshare --pid --fork --kill-child --mount-proc -- "$script" "$build"
}
