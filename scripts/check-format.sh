#!/usr/bin/env bash
# Checks that C and C++ sources are formatted as the repository's .clang-format
# says, changing nothing: every tracked .c, .cc, .cpp, .h and .hpp file, or the
# files given. Names each file that is not and exits 1 when there is one, or
# when it finds no source at all. Where git is missing or the tree is not a
# git checkout (a copied tree), the sources are found on disk, outside the
# build trees.
#   check-format.sh [FILE...]
# CLANG_FORMAT picks the formatter (default: clang-format, which
# scripts/install-deps.sh installs).
set -euo pipefail
cd "$(dirname "$0")/.."
CLANG_FORMAT=${CLANG_FORMAT:-clang-format}
if ! command -v "$CLANG_FORMAT" >/dev/null; then
  echo "check-format: $CLANG_FORMAT not found (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

if [ $# -gt 0 ]; then
  files=("$@")
elif command -v git >/dev/null && git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -d '' files < <(git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
else
  echo "check-format: not a git checkout (or no git): sources found on disk"
  mapfile -d '' files < <(find . \( -path ./build -o -path './build-*' -o -name .git \) -prune -o \
    -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) \
    -printf '%P\0' | sort -z)
fi
[ ${#files[@]} -gt 0 ] || { echo "check-format: no C or C++ sources found: nothing was checked" >&2; exit 1; }

# Each file on its own (four formatters at a time), so that one the formatter
# cannot read is named too.
mapfile -t bad < <(printf '%s\0' "${files[@]}" | xargs -0 -n 16 -P 4 sh -c '
  for f; do "$0" --dry-run --Werror --style=file "$f" >/dev/null 2>&1 || echo "$f"; done' "$CLANG_FORMAT" |
  sort)
if [ ${#bad[@]} -gt 0 ]; then
  printf 'check-format: not formatted: %s\n' "${bad[@]}" >&2
  echo "check-format: ${#bad[@]} of ${#files[@]} files differ from .clang-format ($("$CLANG_FORMAT" --version | head -n 1))" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted as .clang-format says"
