#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test under CTest; then builds the fuzz targets
# (clang, libFuzzer) and runs each for SONAVIK_FUZZ_SECONDS (20; 0 skips them).
# A failing test or anything a fuzz target finds fails the command.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DSONAVIK_SANITIZE=ON -DSONAVIK_TESTS=ON >/dev/null
cmake --build build-test -j"$(nproc)"
status=0
(cd build-test && ctest --output-on-failure --timeout 600 -j2 "$@") || status=$?

seconds=${SONAVIK_FUZZ_SECONDS:-20}
if [[ $seconds != 0 ]]; then
  FUZZ_BUILD_JOBS=$(nproc) bash scripts/fuzz.sh all "$seconds" || status=1
fi
exit $status
