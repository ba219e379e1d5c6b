#!/usr/bin/env bash
# Builds all four presets and runs every test: the host and host-asan test
# suites, the checks of the target image and a short run of each fuzz
# harness from its seed corpus; then checks that every C and C++ source is
# formatted as .clang-format says. Ends with one line per preset (tests
# passed, failed, skipped) and a last line with the totals; the format check
# counts as one test. Exits 1 when anything failed.
#   scripts/run-tests.sh [-j N]
# -j N (or JOBS=N) builds and tests with N jobs; default: the machine's cores.
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { echo "usage: scripts/run-tests.sh [-j N]   (or JOBS=N; default: the machine's cores)"; }
jobs=${JOBS:-$(nproc)}
while [ $# -gt 0 ]; do
  case $1 in
    -j | --jobs) [ $# -ge 2 ] || { usage >&2; exit 2; }; jobs=$2; shift ;;
    -j* ) jobs=${1#-j} ;;
    --jobs=*) jobs=${1#--jobs=} ;;
    -h | --help) usage; exit 0 ;;
    *) echo "run-tests.sh: unknown argument: $1" >&2; usage >&2; exit 2 ;;
  esac
  shift
done
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "run-tests.sh: the job count must be a positive number, not '$jobs'" >&2; exit 2; }
export JOBS=$jobs  # the tests that build (the fuzzing service build) take it too

scripts/install-deps.sh
presets=(host host-asan target fuzz)
results=$PWD/build/test-results
mkdir -p "$results"
declare -A built
for preset in "${presets[@]}"; do
  echo "=== $preset: configure and build ($jobs jobs)"
  if cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$jobs"; then
    built[$preset]=1
  else
    built[$preset]=0
    echo "=== $preset: the build failed; its tests do not run" >&2
  fi
done
for preset in "${presets[@]}"; do
  rm -f "$results/$preset.xml"
  [ "${built[$preset]}" = 1 ] || continue
  echo "=== $preset: tests ($jobs jobs)"
  ctest --preset "$preset" -j "$jobs" --output-junit "$results/$preset.xml" || true
done
echo "=== format"
format=0
scripts/check-format.sh || format=1

# The counts come from each preset's JUnit file, whose testsuite element
# carries them as attributes.
attribute() { grep -m 1 -o "$1=\"[0-9]*\"" "$2" | grep -o '[0-9]*' || echo 0; }
echo "=== summary"
total_passed=0 total_failed=0 total_skipped=0
for preset in "${presets[@]}"; do
  xml=$results/$preset.xml
  if [ "${built[$preset]}" != 1 ]; then
    printf '%-10s the build failed\n' "$preset"
    total_failed=$((total_failed + 1))
    continue
  fi
  if [ ! -s "$xml" ]; then
    printf '%-10s no test results (ctest did not run)\n' "$preset"
    total_failed=$((total_failed + 1))
    continue
  fi
  tests=$(attribute tests "$xml")
  failed=$(attribute failures "$xml")
  skipped=$(($(attribute skipped "$xml") + $(attribute disabled "$xml")))
  passed=$((tests - failed - skipped))
  printf '%-10s %d passed, %d failed, %d skipped\n' "$preset" "$passed" "$failed" "$skipped"
  total_passed=$((total_passed + passed)) total_failed=$((total_failed + failed))
  total_skipped=$((total_skipped + skipped))
done
if [ "$format" = 0 ]; then
  printf '%-10s %d passed, %d failed, %d skipped\n' format 1 0 0
  total_passed=$((total_passed + 1))
else
  printf '%-10s %d passed, %d failed, %d skipped\n' format 0 1 0
  total_failed=$((total_failed + 1))
fi
echo "$total_passed passed, $total_failed failed, $total_skipped skipped"
[ "$total_failed" = 0 ]
