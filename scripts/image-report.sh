#!/usr/bin/env bash
# Size and stack report of the execute-in-place image. Builds the target
# preset (only the image) and prints:
#  - bytes of code and of constant data per subsystem folder, from the
#    section sizes of the target objects (every object is linked in);
#  - the deepest stack use of the module's call tree: frame sizes from the
#    compiler's -fstack-usage files (.su beside each object), the call graph
#    from the disassembly of the linked image (direct calls; a jump to the
#    start of another function counts as a call), and the map file to tell
#    which source each function comes from. Indirect calls go through the
#    PEI services table or PPIs of other modules, outside this image: they
#    are counted per function and not followed. Functions that nothing in
#    the image calls directly (the entry point, notification callbacks, PPI
#    and service-table functions, reached through pointers) are the roots.
# Usage: scripts/image-report.sh [build-dir]   (default build/target; built first)
# REPORT_DEBUG=1 also lists functions the frame sizes could not be matched to.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/target}
OBJDUMP=${OBJDUMP:-i686-w64-mingw32-objdump}
if [ "$build" = build/target ]; then
  cmake --preset target >/dev/null
  cmake --build --preset target -j 2 --target premem_image >/dev/null
fi
image=$build/image/PreMemBoardPeim.linked.efi   # with its symbol table
packed=$build/image/PreMemBoardPeim.efi         # stripped: what firmware files carry
map=$build/image/PreMemBoardPeim.map
[ -f "$image" ] && [ -f "$packed" ] && [ -f "$map" ] || { echo "no image or map under $build" >&2; exit 1; }

# Hexadecimal text to a number, in any awk.
HEX='function hex(s,    i, c, v) { sub(/^0x/, "", s); v = 0
    for (i = 1; i <= length(s); i++) { c = index("0123456789abcdef", tolower(substr(s, i, 1))); v = v * 16 + c - 1 }
    return v }
'
objects=$(find "$build/peim" "$build/hal" -name '*.obj' | sort)

echo "== Size by subsystem folder (bytes)"
for obj in $objects; do
  rel=${obj#"$build"/}
  top=${rel%%/*}
  inner=${rel#*.dir/}
  folder=$top/$(dirname "$inner")
  folder=${folder%/.}
  "$OBJDUMP" -h "$obj" | awk -v folder="$folder" "$HEX"'
    /^ *[0-9]+ / { print folder, $2, hex($3) }'
done | sort | awk '
  { kind = ""
    if ($2 ~ /^\.text/) kind = "code"
    else if ($2 ~ /^\.(rdata|rodata)/) kind = "const"
    else if ($2 ~ /^\.(data|bss)/) kind = "writable"
    if (kind == "") next
    if (!($1 in size_seen)) { size_seen[$1] = 1; n++; sorted[n] = $1 }
    size[$1, kind] += $3; total[kind] += $3 }
  END {
    printf "%-28s %8s %8s %8s\n", "folder", "code", "const", "writable"
    for (i = 1; i <= n; i++) {
      f = sorted[i]
      printf "%-28s %8d %8d %8d\n", f, size[f, "code"], size[f, "const"], size[f, "writable"]
    }
    printf "%-28s %8d %8d %8d\n", "total", total["code"], total["const"], total["writable"]
  }'
"$OBJDUMP" -h "$image" | awk "$HEX"'/^ *[0-9]+ / {
  printf "image section %-8s %6d bytes\n", $2, hex($3) }'
printf "image file %d bytes (linked, with its symbol table: %d bytes)\n" "$(stat -c %s "$packed")" "$(stat -c %s "$image")"

echo
echo "== Stack use (bytes, from -fstack-usage; call graph from the image)"
{
  # Frame sizes: "SU source-basename qualified-name bytes qualifier".
  find "$build/peim" "$build/hal" -name '*.su' | while read -r su; do
    awk -F'\t' '{
      split($1, loc, ":"); n = split(loc[1], parts, "/"); src = parts[n]
      name = $1; sub(/^[^:]*:[0-9]+:[0-9]+:/, "", name)
      gsub(/\{anonymous\}/, "{anon}", name)
      sub(/\(.*$/, "", name); k = split(name, words, " "); name = words[k]
      print "SU", src, name, $2, $3 }' "$su"
  done
  # Code ranges per source: "R start end source-basename".
  awk "$HEX"'
    /^ \.text/ && NF == 4 { obj = $4 }
    /^ \.text/ && NF == 4 || (/^ +0x/ && NF == 3 && last ~ /^ \.text/) {
      if (NF == 3) obj = $3
      start = hex($(NF - 2)); size = hex($(NF - 1))
      src = obj; sub(/^.*\(/, "", src); sub(/\)$/, "", src); sub(/^.*\//, "", src); sub(/\.obj$/, "", src)
      if (size > 0) print "R", start, start + size, src
    }
    { last = $0 }' "$map"
  # Functions, direct calls and indirect calls from the disassembly.
  "$OBJDUMP" -d -C --no-show-raw-insn "$image" | awk "$HEX"'
    /^[0-9a-f]+ <.*>:$/ {
      addr = hex($1); name = $0; sub(/^[0-9a-f]+ </, "", name); sub(/>:$/, "", name)
      print "F", addr, name; next }
    /\tcall +\*/ { print "I"; next }
    /\t(call|jmp) +[0-9a-f]+ </ {
      op = $0; sub(/^.*\t(call|jmp) +/, "", op); target = op; sub(/ .*$/, "", target); target = hex(target)
      iscall = ($0 ~ /\tcall /)
      sym = op; sub(/^[0-9a-f]+ </, "", sym); sub(/>$/, "", sym)
      if (iscall || sym !~ /\+0x[0-9a-f]+$/) print "C", target
    }'
} | awk '
  # The qualified name alone: a template instance loses its return type and
  # its argument list, as the compiler writes it in the frame sizes
  # ("T peim::MmioRead(uint32_t) [with T = ...]"); its instances share the
  # largest frame.
  function key_of(name,    n, i, depth, c, k, words) {
    n = name; gsub(/\(anonymous namespace\)/, "{anon}", n); sub(/\(.*$/, "", n)
    if (n ~ />$/) {
      depth = 0
      for (i = length(n); i > 0; i--) {
        c = substr(n, i, 1)
        if (c == ">") depth++
        else if (c == "<" && --depth == 0) break
      }
      if (i > 0) n = substr(n, 1, i - 1)
    }
    k = split(n, words, " "); return words[k]
  }
  function source_of(addr,    i) {
    addr += 0
    for (i = 1; i <= nr; i++) if (addr >= rs[i] && addr < re[i]) return rsrc[i]
    return "?"
  }
  # Deepest use from f: its frame plus the deepest callee; cycles are cut
  # and reported.
  function depth(f,    best, d, i, c, path) {
    if (f in memo) return memo[f]
    if (f in onstack) { recursive[f] = 1; return 0 }
    onstack[f] = 1; best = 0; path = ""
    for (i = 1; i <= ncallees[f]; i++) {
      c = callee[f, i]
      d = depth(c)
      if (d > best) { best = d; path = c }
    }
    delete onstack[f]
    next_on_path[f] = path
    memo[f] = frame[f] + best
    return memo[f]
  }
  $1 == "SU" { k = $2 "|" $3; if (!(k in su) || $4 > su[k]) su[k] = $4
               if ($5 ~ /dynamic/ && $5 !~ /bounded/) unbounded[k] = 1; next }
  $1 == "R" { nr++; rs[nr] = $2; re[nr] = $3; rsrc[nr] = $4; next }
  $1 == "F" { cur = $2; fname[cur] = substr($0, index($0, $3)); nf++; order[nf] = cur; next }
  $1 == "I" { indirect[cur]++; nind++; next }
  $1 == "C" { t = $2; if (t == cur) next
              if (!((cur, t) in seen)) { seen[cur, t] = 1; ncallees[cur]++; callee[cur, ncallees[cur]] = t
                                         called[t] = 1 }
              next }
  END {
    # Symbols outside the code ranges are constant data (the image keeps
    # code and constants in one section): not functions.
    m = 0
    for (i = 1; i <= nf; i++) if (source_of(order[i]) != "?") order[++m] = order[i]
    nf = m
    for (i = 1; i <= nf; i++) {
      f = order[i]; k = source_of(f) "|" key_of(fname[f])
      if (k in su) { frame[f] = su[k]; if (k in unbounded) unsure[f] = 1 }
      else { frame[f] = 0; noframe[f] = 1 }
    }
    for (i = 1; i <= nf; i++) {
      f = order[i]
      if (!(f in called)) { nroots++; root[nroots] = f }
    }
    entry = ""
    for (i = 1; i <= nf; i++) if (key_of(fname[order[i]]) == "ModuleEntry") entry = order[i]
    printf "%-8s %s\n", "deepest", "root (functions nothing in the image calls directly)"
    n = 0
    for (i = 1; i <= nroots; i++) { d[i] = depth(root[i]); idx[i] = i }
    for (i = 1; i <= nroots; i++) for (j = i + 1; j <= nroots; j++)
      if (d[idx[j]] > d[idx[i]]) { t = idx[i]; idx[i] = idx[j]; idx[j] = t }
    shown = 0
    for (i = 1; i <= nroots && shown < 12; i++) {
      r = root[idx[i]]
      if (fname[r] ~ /^(_|\.)/ && fname[r] !~ /ModuleEntry/) continue
      printf "%8d %s\n", d[idx[i]], fname[r]; shown++
    }
    best = 0; bestroot = ""
    for (i = 1; i <= nroots; i++) if (d[i] > best) { best = d[i]; bestroot = root[i] }
    if (entry != "") printf "\nfrom ModuleEntry: %d bytes\n", depth(entry)
    printf "deepest over all roots: %d bytes, path:\n", best
    for (f = bestroot; f != ""; f = next_on_path[f])
      printf "  %6d  %s%s\n", frame[f], fname[f], (f in noframe) ? "  [no .su entry]" : ""
    printf "indirect call sites (not followed): %d", nind
    ni = 0; for (f in indirect) ni++
    printf " in %d functions\n", ni
    nr2 = 0; for (f in recursive) { nr2++; rlist = rlist " " fname[f] }
    printf "recursion cut at: %s\n", nr2 ? rlist : "none"
    nn = 0; for (f in noframe) { nn++; if (ENVIRON["REPORT_DEBUG"] != "") print "  no frame: " fname[f] " (" source_of(f) ")" }
    printf "functions without a frame size (counted as 0): %d\n", nn
    nu = 0; for (f in unsure) nu++
    printf "functions with unbounded dynamic stack: %d\n", nu
  }'
