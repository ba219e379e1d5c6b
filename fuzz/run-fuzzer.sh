#!/usr/bin/env bash
# Runs one libFuzzer harness from its seed corpus for SECONDS: new inputs go
# to WORKDIR/corpus, crashes, leaks and timeouts to WORKDIR/findings. Exits
# non-zero on a finding. Extra arguments go to libFuzzer.
#   run-fuzzer.sh HARNESS SEEDS WORKDIR SECONDS [libFuzzer flags...]
set -euo pipefail
harness=$1 seeds=$2 work=$3 seconds=$4
shift 4
mkdir -p "$work/corpus" "$work/findings"
# A slow input is a finding (-timeout); so is one that asks for more memory
# than any real input needs (-rss_limit_mb, -malloc_limit_mb).
exec "$harness" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=512 \
  -print_final_stats=1 -artifact_prefix="$work/findings/" "$@" "$work/corpus" "$seeds"
