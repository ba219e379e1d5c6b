#!/usr/bin/env bash
# Builds all three presets and runs every test: the host and host-asan test
# suites and the checks of the target image.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
for preset in host host-asan target; do
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
for preset in host host-asan target; do
  echo "=== $preset: tests"
  ctest --preset "$preset" -j "$jobs"
done
