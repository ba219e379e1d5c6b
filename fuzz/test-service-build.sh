#!/usr/bin/env bash
# Runs fuzz/build.sh as a continuous-fuzzing service runs a project's build
# script for libFuzzer with AddressSanitizer, then runs each harness it
# produced for SECONDS on its seed corpus, with its options and dictionary,
# as the service would. Fails when a harness of fuzz/CMakeLists.txt is
# missing from OUT, lacks its seed corpus or options, or when a run fails.
#   test-service-build.sh WORKDIR [SECONDS]
# WORKDIR keeps the build (an incremental rebuild next time) and OUT.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
work=$1 seconds=${2:-2}
mkdir -p "$work"
work=$(cd "$work" && pwd)
out=$work/out
rm -rf "$out" "$work/runs"
mkdir -p "$out" "$work/runs"

# The variables as such a service sets them for a libFuzzer build.
flags="-O1 -fno-omit-frame-pointer -gline-tables-only -fsanitize=address -fsanitize-address-use-after-scope -fsanitize=fuzzer-no-link -m32"
CC=clang-14 CXX=clang++-14 CFLAGS=$flags CXXFLAGS=$flags LIB_FUZZING_ENGINE=-fsanitize=fuzzer \
  OUT=$out WORK=$work "$src/fuzz/build.sh"

# The service runs the harnesses where it unpacked them, not where they were
# built: what they need must be in OUT.
rm -rf "$work/unpacked"
mv "$out" "$work/unpacked"
out=$work/unpacked

mapfile -t harnesses < <(sed -n 's/^ *premem_add_fuzzer( *\([A-Za-z0-9_]*\).*/\1/p' "$src/fuzz/CMakeLists.txt")
failed=0
shipped=$src/build/target/image/PreMemBoardPeim.efi
if [ -f "$out/PreMemBoardPeim.efi" ] && [ -f "$shipped" ]; then
  # The linker stamps the time into the PE header (and so its checksum): the
  # two builds may differ there and nowhere else.
  pe=$(od -An -tu4 -j60 -N4 "$shipped" | tr -d ' ')
  differ=$( { cmp -l "$out/PreMemBoardPeim.efi" "$shipped" 2>&1 || true; } |
    awk -v stamp=$((pe + 9)) -v sum=$((pe + 89)) '
      !($1 >= stamp && $1 < stamp + 4) && !($1 >= sum && $1 < sum + 4) { n++ } END { print n + 0 }')
  if [ "$differ" = 0 ]; then
    echo "ok   the image in OUT is the target preset's (but for the link time and checksum)"
  else
    echo "FAIL the image fuzz/build.sh built differs from $shipped in $differ bytes (or that one is stale)" >&2
    failed=1
  fi
fi
for h in "${harnesses[@]}"; do
  if [ ! -x "$out/$h" ] || [ ! -f "$out/${h}_seed_corpus.zip" ] || [ ! -f "$out/$h.options" ]; then
    echo "FAIL $h: OUT lacks the harness, its seed corpus zip or its options" >&2
    failed=1
    continue
  fi
  # The options file's [libfuzzer] lines as flags, the seeds unpacked.
  mapfile -t options < <(sed -n 's/^ *\([a-z_]*\) *= *\(.*\)$/-\1=\2/p' "$out/$h.options" |
    sed "s|^-dict=|-dict=$out/|")
  mkdir -p "$work/runs/$h/seeds" "$work/runs/$h/corpus"
  unzip -q -o "$out/${h}_seed_corpus.zip" -d "$work/runs/$h/seeds"
  if (cd "$work/runs/$h" && "$out/$h" "${options[@]}" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$work/runs/$h/" corpus seeds) >"$work/runs/$h.log" 2>&1; then
    runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$work/runs/$h.log" | grep -o '[0-9]*$' || echo "?")
    echo "ok   $h: $runs executions from $(find "$work/runs/$h/seeds" -type f | wc -l) seeds (${options[*]})"
  else
    echo "FAIL $h: its run failed; the end of $work/runs/$h.log:" >&2
    tail -n 30 "$work/runs/$h.log" >&2
    failed=1
  fi
done
echo "${#harnesses[@]} harnesses built by fuzz/build.sh and run for $seconds s each"
exit "$failed"
