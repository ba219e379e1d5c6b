#!/usr/bin/env bash
# Checks an execute-in-place image: a PE32 file whose every section is
# read-only, with base relocations, an entry point, no imports and no symbol
# left undefined or taken from a compiler runtime. The symbol checks need the
# linked image with its symbol table: a stripped image is refused, so that
# they cannot pass on nothing. With --packed, also checks the stripped copy
# that goes into firmware files: no symbol table, and headers' sections and
# their contents the same as the linked image's.
# Prints each problem with the section or symbol it concerns and exits 1 when
# there is one.
#   check-image.sh LINKED-IMAGE [MAP] [--packed STRIPPED-IMAGE]
set -euo pipefail
image=$1
map=${2:-}
packed=
if [ "${3:-}" = --packed ]; then packed=$4; fi
OBJDUMP=${OBJDUMP:-i686-w64-mingw32-objdump}
NM=${NM:-i686-w64-mingw32-nm}
problems=0
fail() { echo "image check: $image: $*" >&2; problems=$((problems + 1)); }

# Each tool's output is taken whole before it is searched: a search that
# stops at its first match would end the tool with SIGPIPE, which pipefail
# reports as a failure of a good image.
headers=$("$OBJDUMP" -h "$image")
private=$("$OBJDUMP" -p "$image")
symbols=$("$NM" "$image" 2>/dev/null)
grep -q 'Magic[[:space:]]*010b' <<<"$private" || fail "not a PE32 image"
if ! grep -qE ' T _?ModuleEntry$' <<<"$symbols"; then
  fail "no symbol table with the entry ModuleEntry: the symbol checks need the linked, unstripped image"
fi

# Sections: "  N name size vma lma off algn" followed by a line of flags.
while read -r name flags; do
  case "$flags" in
    *READONLY*) ;;
    *) fail "section $name is writable (flags: $flags)"
       # Name what is in it, from the image's own symbols.
       while read -r sym; do fail "  symbol $sym is in writable section $name"; done \
         < <(awk '($2=="D"||$2=="d"||$2=="B"||$2=="b") { print $3 }' <<<"$symbols" | sed 's/^_//' | sort -u)
       ;;
  esac
done < <(awk '/^ *[0-9]+ /{name=$2; getline; sub(/^ +/, ""); print name, $0}' <<<"$headers")

grep -q ' \.reloc ' <<<"$headers" || fail "no .reloc section: the image cannot be rebased"
grep -q 'There is an import table' <<<"$private" && fail "the image imports symbols"

# Undefined symbols and compiler runtime helpers.
while read -r sym; do fail "undefined symbol $sym"; done < <("$NM" -u "$image" 2>/dev/null)
helpers='^_{0,3}(u?divdi3|u?moddi3|udivmoddi4|(ash|lsh)[lr]di3|muldi3|chkstk(_ms)?|alloca|stack_chk_fail|stack_chk_guard|cxa_[a-z_]+|gxx_personality_v0|Unwind_[A-Za-z_]+)$'
while read -r sym; do fail "compiler runtime helper $sym is linked in"; done \
  < <(awk '{print $NF}' <<<"$symbols" | grep -E "$helpers" || true)
if [ -n "$map" ] && [ -f "$map" ]; then
  grep -qE 'libgcc|libstdc\+\+|libmingw|crt[0-9a-z]*\.o' "$map" && fail "a runtime library is linked in (see $map)"
fi

# The packed copy: what the linked image has, without the symbol table.
if [ -n "$packed" ]; then
  packed_symbols=$("$NM" "$packed" 2>/dev/null)
  [ -z "$packed_symbols" ] || fail "$packed still has a symbol table"
  [ "$("$OBJDUMP" -h "$packed" | tail -n +3)" = "$(tail -n +3 <<<"$headers")" ] ||
    fail "$packed has other sections than the linked image"
  [ "$("$OBJDUMP" -s "$packed" | tail -n +3)" = "$("$OBJDUMP" -s "$image" | tail -n +3)" ] ||
    fail "$packed has other section contents than the linked image"
  sizes() { grep -E '^(AddressOfEntryPoint|SizeOfImage|SizeOfHeaders|ImageBase|SectionAlignment|FileAlignment|Subsystem)[[:space:]]'; }
  [ "$("$OBJDUMP" -p "$packed" | sizes)" = "$(sizes <<<"$private")" ] ||
    fail "$packed has other entry, size, base or alignment than the linked image"
fi

[ "$problems" -eq 0 ] || exit 1
echo "image check: $image: PE32, read-only sections only, relocations present, nothing undefined${packed:+; $packed: the same without symbols}"
