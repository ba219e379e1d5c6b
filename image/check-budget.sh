#!/usr/bin/env bash
# Holds the execute-in-place image to its flash and stack budget: the
# stripped image that firmware files carry at most MAX-IMAGE bytes (its
# SizeOfImage, which for this layout is also its file size), and the deepest
# stack of the module's call tree, as scripts/image-report.sh finds it, at
# most MAX-STACK bytes. Prints both figures; exits 1 when one is over.
#   check-budget.sh BUILD-DIR MAX-IMAGE MAX-STACK
set -euo pipefail
build=$1 max_image=$2 max_stack=$3
OBJDUMP=${OBJDUMP:-i686-w64-mingw32-objdump}
packed=$build/image/PreMemBoardPeim.efi
# Outputs are taken whole before they are searched (no early-exiting reader
# in a pipeline under pipefail).
private=$("$OBJDUMP" -p "$packed")
size_of_image=$(awk '/^SizeOfImage/ { print $2 }' <<<"$private")
size_of_image=$((16#$size_of_image))
file_size=$(stat -c %s "$packed")
report=$("$(dirname "$0")/../scripts/image-report.sh" "$build") ||
  { echo "image budget: the size and stack report failed" >&2; exit 1; }
stack=$(awk '/^deepest over all roots:/ { print $5 }' <<<"$report")
[ -n "$stack" ] || { echo "image budget: no stack figure in the report" >&2; exit 1; }
echo "image budget: SizeOfImage $size_of_image bytes, file $file_size bytes (at most $max_image); deepest stack $stack bytes (at most $max_stack)"
over=0
if [ "$size_of_image" -gt "$max_image" ] || [ "$file_size" -gt "$max_image" ]; then
  echo "image budget: the image is over $max_image bytes" >&2
  over=1
fi
if [ "$stack" -gt "$max_stack" ]; then
  echo "image budget: the deepest stack is over $max_stack bytes" >&2
  over=1
fi
exit "$over"
