#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test under CTest; then builds the Debian package
# (checked by lintian), installs it on this machine, tries the installed program and removes
# it (as root only; SONAVIK_PACKAGE_TEST=0 skips it); then builds the fuzz targets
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

if [[ ${SONAVIK_PACKAGE_TEST:-1} != 0 ]]; then
  if deb=$(bash scripts/package-deb.sh | tail -n 1) && [[ -f $deb ]]; then
    bash tests/package/package_test.sh "$deb" || status=1
  else
    echo "the Debian package could not be made" >&2
    status=1
  fi
fi

seconds=${SONAVIK_FUZZ_SECONDS:-20}
if [[ $seconds != 0 ]]; then
  FUZZ_BUILD_JOBS=$(nproc) bash scripts/fuzz.sh all "$seconds" || status=1
fi
exit $status
