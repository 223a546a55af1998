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
