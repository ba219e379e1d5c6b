#!/usr/bin/env bash
# The long fuzz campaign: builds the fuzz preset, runs every harness for
# SECONDS (default 600) from its seed corpus and what earlier campaigns found,
# at most PARALLEL at a time (default: the job count), then prints per
# harness the executions, the coverage (edges, features), the corpus and the
# findings. Work and findings stay in build/fuzz/campaign/<harness>/; exits 1
# when anything was found.
#   scripts/fuzz-campaign.sh [-j N] [SECONDS] [PARALLEL]
# -j N (or JOBS=N) builds with N jobs; default: the machine's cores.
set -euo pipefail
cd "$(dirname "$0")/.."
usage="usage: scripts/fuzz-campaign.sh [-j N] [SECONDS] [PARALLEL]"
jobs=${JOBS:-$(nproc)}
case ${1:-} in
  -j | --jobs) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; jobs=$2; shift 2 ;;
  -j[0-9]*) jobs=${1#-j}; shift ;;
  --jobs=*) jobs=${1#--jobs=}; shift ;;
  -h | --help) echo "$usage"; exit 0 ;;
esac
seconds=${1:-600} parallel=${2:-$jobs}
for n in "$jobs" "$seconds" "$parallel"; do
  [[ $n =~ ^[1-9][0-9]*$ ]] || { echo "fuzz-campaign: not a positive number: '$n'" >&2; echo "$usage" >&2; exit 2; }
done
scripts/install-deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
out=build/fuzz/campaign
mkdir -p "$out"
harnesses=()
for h in build/fuzz/fuzz/*_fuzz; do harnesses+=("$(basename "$h")"); done
echo "=== ${#harnesses[@]} harnesses, ${seconds} s each, ${parallel} at a time"
running=0
for h in "${harnesses[@]}"; do
  fuzz/run-fuzzer.sh "build/fuzz/fuzz/$h" "fuzz/corpus/$h" "$out/$h" "$seconds" >"$out/$h.log" 2>&1 &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then wait -n || true; running=$((running - 1)); fi
done
wait || true
found=0
printf '%-22s %12s %8s %8s %8s %9s\n' harness executions edges features corpus findings
for h in "${harnesses[@]}"; do
  log=$out/$h.log
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || echo "?")
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)  # a harness that never reported a line
  edges=$(grep -o 'cov: [0-9]*' <<<"$last" | grep -o '[0-9]*' || echo "?")
  features=$(grep -o 'ft: [0-9]*' <<<"$last" | grep -o '[0-9]*' || echo "?")
  corpus=$(find "$out/$h/corpus" -type f | wc -l)
  findings=$(find "$out/$h/findings" -type f | wc -l)
  [ "$findings" -eq 0 ] || found=1
  printf '%-22s %12s %8s %8s %8s %9s\n' "$h" "$runs" "$edges" "$features" "$corpus" "$findings"
done
if [ "$found" -ne 0 ]; then
  echo "findings: see build/fuzz/campaign/*/findings/ and the logs beside them" >&2
  exit 1
fi
