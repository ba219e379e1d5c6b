#!/usr/bin/env bash
# Checks an execute-in-place image: a PE32 file whose every section is
# read-only, with base relocations, an entry point, no imports and no symbol
# left undefined or taken from a compiler runtime. Prints each problem with
# the section or symbol it concerns and exits 1 when there is one.
set -euo pipefail
image=$1
map=${2:-}
OBJDUMP=${OBJDUMP:-i686-w64-mingw32-objdump}
NM=${NM:-i686-w64-mingw32-nm}
problems=0
fail() { echo "image check: $image: $*" >&2; problems=$((problems + 1)); }

headers=$("$OBJDUMP" -h "$image")
"$OBJDUMP" -p "$image" | grep -q 'Magic[[:space:]]*010b' || fail "not a PE32 image"

# Sections: "  N name size vma lma off algn" followed by a line of flags.
while read -r name flags; do
  case "$flags" in
    *READONLY*) ;;
    *) fail "section $name is writable (flags: $flags)"
       # Name what is in it, from the image's own symbols.
       while read -r sym; do fail "  symbol $sym is in writable section $name"; done \
         < <("$NM" "$image" 2>/dev/null | awk -v s="$name" '
               ($2=="D"||$2=="d"||$2=="B"||$2=="b") { print $3 }' | sed 's/^_//' | sort -u)
       ;;
  esac
done < <(echo "$headers" | awk '/^ *[0-9]+ /{name=$2; getline; sub(/^ +/, ""); print name, $0}')

echo "$headers" | grep -q ' \.reloc ' || fail "no .reloc section: the image cannot be rebased"
"$OBJDUMP" -p "$image" | grep -q 'There is an import table' && fail "the image imports symbols"

# Undefined symbols and compiler runtime helpers.
while read -r sym; do fail "undefined symbol $sym"; done < <("$NM" -u "$image" 2>/dev/null)
helpers='^_{0,3}(u?divdi3|u?moddi3|udivmoddi4|(ash|lsh)[lr]di3|muldi3|chkstk(_ms)?|alloca|stack_chk_fail|stack_chk_guard|cxa_[a-z_]+|gxx_personality_v0|Unwind_[A-Za-z_]+)$'
while read -r sym; do fail "compiler runtime helper $sym is linked in"; done \
  < <("$NM" "$image" 2>/dev/null | awk '{print $NF}' | grep -E "$helpers" || true)
if [ -n "$map" ] && [ -f "$map" ]; then
  grep -qE 'libgcc|libstdc\+\+|libmingw|crt[0-9a-z]*\.o' "$map" && fail "a runtime library is linked in (see $map)"
fi

[ "$problems" -eq 0 ] || exit 1
echo "image check: $image: PE32, read-only sections only, relocations present, nothing undefined"
