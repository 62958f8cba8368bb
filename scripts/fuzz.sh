#!/usr/bin/env bash
# Runs fuzz targets (fuzz/) for a while: builds them first (clang, libFuzzer, AddressSanitizer
# and UBSan, in build-fuzz/), then feeds each its seeds and the inputs earlier runs collected.
#
#   scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]   one target, e.g. "midi 3600"
#   scripts/fuzz.sh all SECONDS [libFuzzer options...]      every target in turn
#   scripts/fuzz.sh list                                    the target names
#
# What a run finds (crash-*, leak-*, timeout-*, oom-* files) is kept in fuzz/out/found/TARGET/,
# the inputs it collected in fuzz/out/corpus/TARGET/ (both git-ignored). Reproduce a find with
#   build-fuzz/bin/fuzz_TARGET fuzz/out/found/TARGET/crash-...
# Environment: FUZZ_TIMEOUT (seconds one input may take before it counts as a hang, 10),
# FUZZ_RSS_MB (memory limit, 2048), FUZZ_BUILD_DIR (build-fuzz), FUZZ_NO_BUILD=1 (skip the
# build). Exit status 1 when any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${FUZZ_BUILD_DIR:-build-fuzz}
timeout=${FUZZ_TIMEOUT:-10}
rss=${FUZZ_RSS_MB:-2048}

usage() {
  sed -n '4,6p' "$0" | sed 's/^# *//' >&2
  exit 2
}
[[ $# -ge 1 ]] || usage
what=$1
shift

build_targets() {
  [[ ${FUZZ_NO_BUILD:-0} == 1 ]] && return
  local launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  # Only the subsystems the targets read from; the program and its windows are not needed.
  # Configured on every run, so a build folder made before a subsystem was added follows.
  CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_FLAGS_DEBUG="-g -O1" -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
    -DSONAVIK_FUZZ=ON -DSONAVIK_TESTS=OFF \
    "-DSONAVIK_SUBSYSTEMS=platform;i18n;speech;storage;engine;effects;playback;playlist;video;radio;podcasts;youtube;update" \
    "${launcher[@]}" >/dev/null
  cmake --build "$build" -j"${FUZZ_BUILD_JOBS:-2}" --target "$1" >/dev/null
}

targets_list() { awk '{print $1}' "$build/fuzz-targets.txt"; }

# run_target NAME SECONDS [options...]: one run, a line of results; 1 when it found something.
run_target() {
  local name=$1 seconds=$2
  shift 2
  local max_len
  max_len=$(awk -v n="$name" '$1 == n {print $2}' "$build/fuzz-targets.txt")
  if [[ -z $max_len ]]; then
    echo "fuzz: no target \"$name\" (scripts/fuzz.sh list)" >&2
    return 2
  fi
  local corpus=$root/fuzz/out/corpus/$name found=$root/fuzz/out/found/$name
  local log=$root/fuzz/out/$name.log
  mkdir -p "$corpus" "$found"
  local status=0
  SONAVIK_SPEECHD=0 \
  ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=0:detect_leaks=1} \
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp} \
    "$build/bin/fuzz_$name" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb="$rss" \
    -max_len="$max_len" -artifact_prefix="$found/" -print_final_stats=1 "$@" \
    "$corpus" "$root/fuzz/corpus/$name" </dev/null >"$log" 2>&1 || status=$?
  local runs secs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  secs=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
  local inputs
  inputs=$(find "$corpus" -type f | wc -l)
  if [[ $status -eq 0 ]]; then
    printf 'fuzz %-18s %10s executions in %4s s, %6s inputs collected: nothing found\n' \
      "$name" "${runs:-?}" "${secs:-$seconds}" "$inputs"
    return 0
  fi
  printf 'fuzz %-18s FOUND a fault after %s executions (exit %d); log %s\n' "$name" "${runs:-?}" "$status" "$log"
  grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error|ALARM|.*Test unit written|artifact_prefix.*Test unit)' "$log" | head -8 || true
  grep -E '^ +#[0-9]+ ' "$log" | head -15 || true
  return 1
}

case $what in
  list)
    build_targets sonavik_fuzz
    targets_list
    ;;
  all)
    [[ $# -ge 1 ]] || usage
    seconds=$1
    shift
    build_targets sonavik_fuzz
    failed=0
    for name in $(targets_list); do
      run_target "$name" "$seconds" "$@" || failed=1
    done
    exit $failed
    ;;
  *)
    [[ $# -ge 1 ]] || usage
    seconds=$1
    shift
    build_targets "fuzz_$what"
    run_target "$what" "$seconds" "$@"
    ;;
esac
