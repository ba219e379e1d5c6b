#!/usr/bin/env bash
# Builds a deliberately bad image and expects the image check to refuse it,
# naming the offending symbol. Usage:
#   expect-refused.sh cmake build-dir target image check-script symbol
set -uo pipefail
cmake=$1 build=$2 target=$3 image=$4 check=$5 symbol=$6
"$cmake" --build "$build" --target "$target" >/dev/null || { echo "could not build $target" >&2; exit 1; }
output=$("$check" "$image" 2>&1) && { echo "the check accepted $image:"; echo "$output"; exit 1; }
echo "$output"
grep -q "$symbol" <<<"$output" || { echo "the refusal does not name $symbol" >&2; exit 1; }
grep -q "writable" <<<"$output" || { echo "the refusal does not name a writable section" >&2; exit 1; }
