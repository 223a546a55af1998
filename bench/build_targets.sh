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
