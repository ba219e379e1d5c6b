#!/usr/bin/env bash
# Lists the host world's functions longer than a screen: clang-tidy's
# readability-function-size over the host build's compile commands, one line
# a function ("LINES FILE:LINE NAME", longest first), then the count.
#
#   scripts/function-sizes.sh [--threshold N] [--build DIR] [PATH...]
#
# The host world is sim/, tools/ and hal/sim/, headers included; tests
# (*_test.cpp, sim/testing/, tests/) are left out. PATH prefixes (relative to
# the repository) choose other parts, e.g. `scripts/function-sizes.sh
# sim/machine sim/firmware`; the fuzz harnesses are in the fuzz preset's
# commands (`--build build/fuzz fuzz`). A function's lines count from the
# line of its opening brace to the line of its closing one, blank and comment
# lines included; it is listed when it has more than N (default 60). The
# preset must have been configured (cmake --preset host).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
threshold=60
build="$root/build/host"
prefixes=()
while [ $# -gt 0 ]; do
  case "$1" in
    --threshold) threshold=$2; shift ;;
    --build) build=$(cd "$2" && pwd); shift ;;
    -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "function-sizes.sh: unknown option $1" >&2; exit 2 ;;
    *) prefixes+=("${1%/}") ;;
  esac
  shift
done
[ ${#prefixes[@]} -eq 0 ] && prefixes=(sim tools hal/sim)

tidy=$(command -v clang-tidy-14 || command -v clang-tidy || true)
[ -n "$tidy" ] || { echo "function-sizes.sh: clang-tidy not found (Debian clang-tidy-14)" >&2; exit 1; }
db="$build/compile_commands.json"
[ -f "$db" ] || { echo "function-sizes.sh: no $db (run: cmake --preset host)" >&2; exit 1; }

# A path is listed when it is under one of the prefixes and is no test source.
in_scope() {
  local rel=$1 p
  shift
  case "$rel" in tests/* | *_test.cpp | *_test.h | sim/testing/*) return 1 ;; esac
  for p in "$@"; do
    case "$rel" in "$p" | "$p"/*) return 0 ;; esac
  done
  return 1
}

# The translation units: every host-world source of the compile commands (a
# header's functions are reached through the units that include it, which
# need not be under the prefixes asked for; the list is filtered afterwards).
world=(sim tools hal fuzz)
units=()
while IFS= read -r f; do
  rel=${f#"$root"/}
  [ "$rel" != "$f" ] || continue
  in_scope "$rel" "${world[@]}" && units+=("$f")
done < <(grep -o '"file": *"[^"]*"' "$db" | sed 's/^"file": *"//; s/"$//' | sort -u)

# clang-tidy counts a body's lines from its opening brace's line to its
# closing brace's, less one, and flags a count above the threshold.
config="{Checks: '-*,readability-function-size', CheckOptions: [{key: readability-function-size.LineThreshold, value: $((threshold - 1))}]}"
out=$(mktemp)
trap 'rm -f "$out" "$out.list"' EXIT
printf '%s\n' "${units[@]}" |
  xargs -P "${JOBS:-6}" -n 4 "$tidy" -p "$build" --quiet --config="$config" \
    --header-filter="^$root/(sim|tools|hal|fuzz)/" 2>/dev/null >"$out" || true

# clang-tidy prints the warning (file:line:col and the function's name) and,
# on a later line, the note with the count of lines. A source compiled twice
# (the memory-init client under a second name) or a header included by many
# units is listed once, under the first name seen.
awk -v root="$root/" '
  /warning: function .* exceeds recommended size/ {
    split($0, a, ":"); file = a[1]; line = a[2]
    sub(root, "", file)
    name = $0; sub(/^.*warning: function \047/, "", name); sub(/\047 exceeds.*$/, "", name)
    next
  }
  /note: [0-9]+ lines including whitespace and comments/ && file != "" {
    n = $0; sub(/^.*note: /, "", n); sub(/ lines.*$/, "", n)
    if (!((file ":" line) in seen)) print n + 1, file ":" line, name
    seen[file ":" line] = 1
    file = ""
  }
' "$out" | sort -k1,1nr -k2,2 >"$out.list"

count=0
while read -r n loc name; do
  rel=${loc%%:*}
  in_scope "$rel" "${prefixes[@]}" || continue
  printf '%4d %s %s\n' "$n" "$loc" "$name"
  count=$((count + 1))
done <"$out.list"
echo "$count functions over $threshold lines in ${prefixes[*]}"
