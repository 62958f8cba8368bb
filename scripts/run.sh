#!/usr/bin/env bash
# Installs what is missing, builds the player and runs it with the given files.
# On a machine without a display or a sound server it says so and starts them virtually,
# with every announcement echoed to this terminal. Ctrl+C quits (settings are saved).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
bash "$repo/scripts/install-deps.sh"
cmake -S "$repo" -B "$repo/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSONAVIK_SANITIZE=OFF -DSONAVIK_TESTS=OFF >/dev/null
cmake --build "$repo/build" -j"$(nproc)" >/dev/null
# From the caller's folder, so that files named relative to it are found.
exec bash "$repo/scripts/run-player.sh" "$repo/build/bin/sonavik" "$@"
