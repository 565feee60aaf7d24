# Sourced by the benchmark scripts, with root set to the repository.
# bench_build TARGET... sets build to the Release tree that bench/run-all.sh
# made (QUARNEL_BENCH_BUILD), or, for a script run on its own, builds the
# targets it needs into build-bench.
bench_build() {
  build=${QUARNEL_BENCH_BUILD:-}
  if [ -z "$build" ]; then
    build="$root/build-bench"
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" -j2 --target "$@" >/dev/null
  fi
}
