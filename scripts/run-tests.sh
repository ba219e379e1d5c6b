#!/usr/bin/env bash
# Builds all four presets and runs every test: the host and host-asan test
# suites, the checks of the target image and a short run of each fuzz
# harness from its seed corpus; then checks that every C and C++ source is
# formatted as .clang-format says.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
for preset in host host-asan target fuzz; do
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
for preset in host host-asan target fuzz; do
  echo "=== $preset: tests"
  ctest --preset "$preset" -j "$jobs"
done
echo "=== format"
scripts/check-format.sh
