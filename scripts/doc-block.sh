#!/usr/bin/env bash
# Replaces a generated block of a documentation page with standard input: the
# lines between "<!-- NAME -->" and "<!-- end of NAME -->" of FILE. The
# commands that measure figures write their tables this way, so the pages
# cannot drift from them. Fails when FILE lacks either marker.
#   doc-block.sh FILE NAME <content
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: scripts/doc-block.sh FILE NAME <content" >&2; exit 2; }
file=$1 name=$2
begin="<!-- $name -->" end="<!-- end of $name -->"
grep -qxF "$begin" "$file" && grep -qxF "$end" "$file" ||
  { echo "doc-block: $file has no block '$name' (the lines $begin and $end)" >&2; exit 1; }
content=$(mktemp)
out=$(mktemp)
trap 'rm -f "$content" "$out"' EXIT
cat >"$content"
awk -v begin="$begin" -v end="$end" -v content="$content" '
  $0 == begin { print; while ((getline line < content) > 0) print line; skip = 1; next }
  $0 == end { skip = 0 }
  !skip { print }' "$file" >"$out"
cat "$out" >"$file"
