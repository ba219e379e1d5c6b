#!/usr/bin/env bash
# Size and stack report of the execute-in-place image. Builds the target
# preset (only the image) and prints:
#  - the image: SizeOfImage, its sections, the stripped file that firmware
#    files carry, the packed FFS file and what two copies take in a volume
#    (packed by premem-fwimage of the host build, when it is built), the gap
#    to a 22,208-byte PE32 file, and the commit the figures belong to;
#  - bytes of code and of constant data per subsystem folder, every byte of
#    the image's .text counted once: each symbol of the linked image (from
#    its symbol table) spans up to the next symbol, code or constants as the
#    map's input sections say, and belongs to the folder of the object that
#    defines it (objects hold GCC's intermediate code, one section per
#    symbol, named after it; whole-program optimisation keeps the names,
#    with a clone suffix where it specialised a function). Constants without
#    a symbol (literals, jump tables) count with the symbol before them;
#  - the tables the module must carry, each with its size;
#  - the deepest stack use of the module's call tree: frame sizes from the
#    compiler's -fstack-usage files (those of the optimised whole program,
#    beside the image), the call graph from the disassembly of the linked
#    image (direct calls; a jump to the start of another function counts as
#    a call). Frames are matched by function name (with its clone suffix);
#    where names repeat the largest frame is taken, which can only overstate.
#    Indirect calls go through the PEI services table or PPIs of other
#    modules, outside this image: they are counted per function and not
#    followed. Functions that nothing in the image calls directly (the entry
#    point, notification callbacks, PPI and service-table functions, reached
#    through pointers) are the roots.
# Usage: scripts/image-report.sh [--no-docs] [build-dir]
#   (default build/target, built first). On the default build the figures
#   are also written into docs/performance.md, between its markers
#   "<!-- image-report.sh -->" and "<!-- end of image-report.sh -->";
#   --no-docs leaves the page as it is.
# PREMEM_FWIMAGE names the packing tool (default build/host/tools/fwimage/premem-fwimage).
# JOBS=N builds with N jobs (default: the machine's cores).
# REPORT_FUNCTIONS=N lists the N largest functions (default 25).
# REPORT_DEBUG=1 also lists functions the frame sizes could not be matched to.
set -euo pipefail
cd "$(dirname "$0")/.."
docs=1
if [ "${1:-}" = --no-docs ]; then docs=0; shift; fi
[ $# -le 1 ] || { echo "usage: scripts/image-report.sh [--no-docs] [build-dir]" >&2; exit 2; }
[ $# -eq 0 ] || docs=0
if [ "$docs" = 1 ]; then
  # The report itself, then its figures as the page's tables.
  report=$(mktemp)
  trap 'rm -f "$report"' EXIT
  "$0" --no-docs | tee "$report"
  awk '
    function row(a, b) { printf "| %s | %s |\n", a, b }
    /^== Image \(commit / { c = $0; sub(/^== Image \(commit /, "", c); sub(/\)$/, "", c); commit = c; next }
    /^== / { section = $0; next }
    /^SizeOfImage / { size = $2 }
    /^image section / { sections = sections "\n" "| section `" $3 "` | " $4 " |" }
    /^image file / { file = $3 }
    /^packed FFS file / { ffs = $4 }
    /^two-copy volume/ { for (i = 1; i <= NF; i++) if ($i == "take") copies = $(i + 1) }
    /^gap to a / { gap = $(NF - 1) }
    /^from ModuleEntry: / { entry = $3 }
    /^deepest over all roots: / { deepest = $5; on_path = 1; next }
    on_path && /^  +[0-9]+  / { n = $0; sub(/^ +[0-9]+  /, "", n); sub(/  \[frame from its prologue\]$/, "", n)
      gsub(/\(anonymous namespace\)::/, "", n); gsub(/peim::/, "", n)
      path = path sprintf("| %d | `%s` |\n", $1, n); next }
    { on_path = 0 }
    /^indirect call sites/ { indirect = $0 }
    section ~ /Size by subsystem/ && $1 != "folder" && NF == 3 {
      folders = folders sprintf("| %s | %d | %d |\n", $1 == "(unnamed)" ? "(no symbol: literals, jump tables)" : $1, $2, $3) }
    section ~ /Size by subsystem/ && /^alignment/ { alignment = $0 }
    section ~ /Largest functions/ && NF >= 3 { n = $3; for (i = 4; i <= NF; i++) n = n " " $i
      functions = functions sprintf("| %d | %s | `%s` |\n", $1, $2, n) }
    section ~ /Tables the module/ && NF == 2 { tables = tables sprintf("| `%s` | %d |\n", $2, $1) }
    END {
      printf "Figures at commit %s, written by `scripts/image-report.sh`.\n\n", commit
      print "| figure | bytes |"; print "|---|---:|"
      row("SizeOfImage", size); printf "%s\n", substr(sections, 2)
      row("image file, stripped", file); row("packed FFS file", ffs)
      row("the two module files in a volume", copies); row("gap to a 22,208-byte PE32 file", gap)
      row("deepest stack, over all roots (static)", deepest); row("deepest stack from `ModuleEntry`", entry)
      print "\nCode and constant data by folder:\n"
      print "| folder | code | constant data |"; print "|---|---:|---:|"; printf "%s", folders
      if (alignment != "") printf "\n%s.\n", toupper(substr(alignment, 1, 1)) substr(alignment, 2)
      print "\nThe largest functions:\n"
      print "| bytes | folder | function |"; print "|---:|---|---|"; printf "%s", functions
      print "\nThe deepest path of the call graph, frame by frame:\n"
      print "| frame | function |"; print "|---:|---|"; printf "%s", path
      if (indirect != "") printf "\n%s.\n", toupper(substr(indirect, 1, 1)) substr(indirect, 2)
      print "\nThe tables the module carries:\n"
      print "| table | bytes |"; print "|---|---:|"; printf "%s", tables
    }' "$report" | scripts/doc-block.sh docs/performance.md image-report.sh
  echo "(figures written into docs/performance.md)"
  exit 0
fi
build=${1:-build/target}
OBJDUMP=${OBJDUMP:-i686-w64-mingw32-objdump}
NM=${NM:-i686-w64-mingw32-nm}
fwimage=${PREMEM_FWIMAGE:-build/host/tools/fwimage/premem-fwimage}
if [ "$build" = build/target ]; then
  cmake --preset target >/dev/null
  cmake --build --preset target -j "${JOBS:-$(nproc)}" --target premem_image >/dev/null
fi
image=$build/image/PreMemBoardPeim.linked.efi   # with its symbol table
packed=$build/image/PreMemBoardPeim.efi         # stripped: what firmware files carry
map=$build/image/PreMemBoardPeim.map
[ -f "$image" ] && [ -f "$packed" ] && [ -f "$map" ] || { echo "no image or map under $build" >&2; exit 1; }
# Functions, frames and calls are read from the linked image's symbol table:
# a stripped image would give a call tree of nothing and a stack figure that
# means nothing, so it is refused.
linked_symbols=$("$NM" "$image" 2>/dev/null || true)
grep -qE ' T _?ModuleEntry$' <<<"$linked_symbols" || {
  echo "$image has no symbol table with the entry ModuleEntry: the report needs the linked, unstripped image" >&2
  exit 1
}
reference=22208   # a comparable platform PEI module for IA-32, as a PE32 file

# Hexadecimal text to a number, in any awk.
HEX='function hex(s,    i, c, v) { sub(/^0x/, "", s); v = 0
    for (i = 1; i <= length(s); i++) { c = index("0123456789abcdef", tolower(substr(s, i, 1))); v = v * 16 + c - 1 }
    return v }
'
objects=$(find "$build/peim" "$build/hal" -name '*.obj' | sort)

commit=$(git rev-parse --short=10 HEAD 2>/dev/null || echo unknown)
if ! git diff --quiet HEAD -- peim hal image cmake CMakeLists.txt 2>/dev/null; then
  commit="$commit with uncommitted changes"
fi

echo "== Image (commit $commit)"
private=$("$OBJDUMP" -p "$packed")
size_of_image=$(awk "$HEX"'/^SizeOfImage/ { print hex($2) }' <<<"$private")
file_size=$(stat -c %s "$packed")
printf "SizeOfImage %d bytes\n" "$size_of_image"
"$OBJDUMP" -h "$packed" | awk "$HEX"'/^ *[0-9]+ / {
  printf "image section %-8s %6d bytes\n", $2, hex($3) }'
printf "image file %d bytes, no symbol table (linked, with its symbol table: %d bytes)\n" \
  "$file_size" "$(stat -c %s "$image")"
if [ -x "$fwimage" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  "$fwimage" ffs "$packed" --name PreMemBoardPeim -o "$work/module.ffs" >/dev/null
  "$fwimage" fv --size 0x80000 "$packed@0xFFF81000" "$packed@0xFFFC0000" -o "$work/module.fv" >/dev/null
  volume_info=$("$fwimage" info "$work/module.fv")
  two_copies=$(awk "$HEX"'/^  file .* PEIM / { for (i = 1; i <= NF; i++) if ($i == "size") s += hex($(i + 1)) }
    END { print s + 0 }' <<<"$volume_info")
  printf "packed FFS file %d bytes\n" "$(stat -c %s "$work/module.ffs")"
  printf "two-copy volume: the two module files take %d bytes (their headers, sections and alignment)\n" "$two_copies"
else
  echo "packed FFS file and volume: not measured ($fwimage is not built: build the host preset)"
fi
printf "gap to a %d-byte PE32 file: %d bytes\n" "$reference" "$((file_size - reference))"

# Symbol names to folders, from the objects: their own symbols (objects
# compiled without intermediate code) and their ".gnu.lto_NAME.N.HASH"
# sections (one per symbol of the intermediate code). Names lose their
# leading underscores: COFF adds one, the intermediate code does not.
names=$(for obj in $objects; do
  rel=${obj#"$build"/}
  top=${rel%%/*}
  inner=${rel#*.dir/}
  folder=$top/$(dirname "$inner")
  folder=${folder%/.}
  "$OBJDUMP" -t "$obj" | awk -v folder="$folder" '/\(scl +[23]\)/ && $NF !~ /^\./ {
    n = $NF; sub(/^_+/, "", n); print "N", folder, n }'
  "$OBJDUMP" -h "$obj" | awk -v folder="$folder" '/^ *[0-9]+ \.gnu\.lto__?[A-Za-z]/ {
    n = $2; sub(/^\.gnu\.lto_/, "", n); sub(/\.[0-9]+\.[0-9a-f]+$/, "", n); sub(/^_+/, "", n)
    print "N", folder, n }'
done)
# The image's input sections (code or constants) from the map, and its symbols.
regions=$(awk "$HEX"'
  /^ \.(text|rdata|rodata)[^ ]*/ && NF == 4 { kind = ($1 ~ /^\.text/) ? "code" : "const"
    if (hex($3) > 0) print "R", hex($2), hex($2) + hex($3), kind; next }
  /^ \.(text|rdata|rodata)[^ ]*$/ { pending = ($1 ~ /^\.text/) ? "code" : "const"; next }
  pending != "" && /^ +0x/ && NF == 3 { if (hex($2) > 0) print "R", hex($1), hex($1) + hex($2), pending }
  { if ($0 !~ /^ \.(text|rdata|rodata)[^ ]*$/) pending = "" }' "$map")
image_symbols=$("$NM" -n "$image" | awk "$HEX"'$2 != "A" && $3 !~ /^\./ {
  n = $3; sub(/^_+/, "", n); print "S", hex($1), n }')
# Constants folded into their users' intermediate code have no section of
# their own: their folder is that of the source that defines them (a
# declaration "NAME[", "NAME =" or "NAME{" in a module source).
unknown=$(awk '$1 == "N" { known[$3] = 1; next }
  $1 == "S" { n = $3; sub(/\..*$/, "", n); if (!(n in known)) print n }' <<<"$names
$image_symbols" | sort -u)
for name in $unknown; do
  # The last <length><identifier> of the mangled name.
  id=$(awk '{ s = $0; if (s !~ /^ZN/) { print s; exit } s = substr(s, 3); last = ""
    while (s != "" && s != "E") {
      if (s ~ /^L/) { s = substr(s, 2); continue }
      if (!match(s, /^[0-9]+/)) break
      n = substr(s, 1, RLENGTH) + 0; last = substr(s, RLENGTH + 1, n); s = substr(s, RLENGTH + 1 + n) }
    print last }' <<<"$name")
  [ -n "$id" ] || continue
  source=$(grep -rlE "\b$id *(\[|=|\{)" peim hal --include='*.cpp' --include='*.h' 2>/dev/null |
           grep -v '_test\.cpp$' | head -n 1 || true)
  [ -z "$source" ] || names="$names
N $(dirname "$source") $name"
done
text_size=$("$OBJDUMP" -h "$packed" | awk "$HEX"'/^ *[0-9]+ \.text / { print hex($3) }')

echo
echo "== Size by subsystem folder (bytes of the image's .text; code inlined into a caller counts in the caller's folder)"
awk -v text_size="$text_size" '
  function base(n) { sub(/\..*$/, "", n); return n }   # without a clone suffix
  $1 == "N" { if (!($3 in folder)) folder[$3] = $2; next }
  $1 == "R" { nr++; rs[nr] = $2; re[nr] = $3; rk[nr] = $4; next }
  $1 == "S" { ns++; sa[ns] = $2; sn[ns] = $3; next }
  END {
    counted = 0
    for (r = 1; r <= nr; r++) {
      first = 1
      for (i = 1; i <= ns; i++) {
        if (sa[i] < rs[r] || sa[i] >= re[r]) continue
        if (first && sa[i] > rs[r]) { add("(unnamed)", rk[r], sa[i] - rs[r]) }
        first = 0
        end = re[r]
        for (j = i + 1; j <= ns; j++) if (sa[j] > sa[i]) { if (sa[j] < end) end = sa[j]; break }
        f = base(sn[i]) in folder ? folder[base(sn[i])] : "(no object)"
        if (f == "(no object)") unknown = unknown " " sn[i]
        add(f, rk[r], end - sa[i])
      }
      if (first) add("(unnamed)", rk[r], re[r] - rs[r])
      covered += re[r] - rs[r]
    }
    printf "%-28s %8s %8s\n", "folder", "code", "const"
    for (i = 1; i <= nf; i++) printf "%-28s %8d %8d\n", fl[i], size[fl[i], "code"], size[fl[i], "const"]
    printf "%-28s %8d %8d\n", "total", total["code"], total["const"]
    printf "alignment between input sections and at the end of .text: %d bytes (.text %d bytes)\n",
           text_size - covered, text_size
    if (unknown != "") printf "symbols no object defines:%s\n", unknown
  }
  function add(f, kind, bytes) {
    if (!(f in seen)) { seen[f] = 1; nf++; fl[nf] = f
      for (k = nf; k > 1 && fl[k - 1] > fl[k]; k--) { t = fl[k]; fl[k] = fl[k - 1]; fl[k - 1] = t } }
    size[f, kind] += bytes; total[kind] += bytes
  }' <<<"$names
$regions
$image_symbols"

echo
echo "== Largest functions (bytes of code: each function spans up to the next symbol)"
# The same symbols and code ranges as the folders above, one line per function
# (its clone suffix kept), the largest first.
awk '
  function base(n) { sub(/\..*$/, "", n); return n }
  $1 == "N" { if (!($3 in folder)) folder[$3] = $2; next }
  $1 == "R" { if ($4 == "code") { nr++; rs[nr] = $2; re[nr] = $3 }; next }
  $1 == "S" { ns++; sa[ns] = $2; sn[ns] = $3; next }
  END {
    for (r = 1; r <= nr; r++)
      for (i = 1; i <= ns; i++) {
        if (sa[i] < rs[r] || sa[i] >= re[r]) continue
        end = re[r]
        for (j = i + 1; j <= ns; j++) if (sa[j] > sa[i]) { if (sa[j] < end) end = sa[j]; break }
        if (end > sa[i]) print end - sa[i], (base(sn[i]) in folder) ? folder[base(sn[i])] : "(no object)", sn[i]
      }
  }' <<<"$names
$regions
$image_symbols" | sort -k1,1nr -k3 | head -n "${REPORT_FUNCTIONS:-25}" |
  while read -r bytes folder name; do
    # Demangled without parameters and scopes, with its clone suffix.
    case $name in
      Z*.*) name="$(c++filt -p "_${name%%.*}").${name#*.}" ;;
      Z*) name=$(c++filt -p "_$name") ;;
    esac
    name=${name//"(anonymous namespace)::"/}
    name=${name//peim::/}
    printf "%8d  %-24s %s\n" "$bytes" "$folder" "$name"
  done

echo
echo "== Tables the module carries (bytes)"
"$NM" -n -C "$image" | awk "$HEX"'$2 != "A" { n++; a[n] = hex($1); s[n] = substr($0, index($0, $3)) }
  END { for (i = 1; i < n; i++) {
    name = s[i]; sub(/^peim::(\(anonymous namespace\)::)?/, "", name)
    if (name ~ /^(BoardGpioTable|PchOptions$|SaOptions$|PlatformOptions$|kGroups|kCarriedRuns$|kConfig0Values$|kTableBChanges$|kBoardNameTable$|kSpdImage$|kServices$|kLane)/)
      printf "%8d %s\n", a[i + 1] - a[i], name } }'

echo "== Stack use (bytes, from -fstack-usage; call graph from the image)"
{
  # Frame sizes: "SU name bytes qualifier", the name without its scope, with
  # its clone suffix ("ReadWholeVariable.constprop"): those of the whole
  # program's code generation beside the image, and those of objects built
  # without intermediate code.
  { find "$build/image" -maxdepth 1 -name 'PreMemBoardPeim.linked.efi.ltrans*.su'
    find "$build/peim" "$build/hal" -name '*.su'; } | while read -r su; do
    awk -F'\t' '{
      name = $1; sub(/^[^:]*:[0-9]+:[0-9]+:/, "", name)
      gsub(/\{anonymous\}/, "{anon}", name)
      sub(/\(.*$/, "", name); k = split(name, words, " "); name = words[k]
      k = split(name, parts, "::"); name = parts[k]
      print "SU", name, $2, $3 }' "$su"
  done
  # Code ranges: "R start end".
  awk "$HEX"'
    /^ \.text[^ ]*/ && NF == 4 { if (hex($3) > 0) print "R", hex($2), hex($2) + hex($3); next }
    /^ \.text[^ ]*$/ { pending = 1; next }
    pending && /^ +0x/ && NF == 3 { if (hex($2) > 0) print "R", hex($1), hex($1) + hex($2) }
    { pending = 0 }' "$map"
  # Functions, direct calls and indirect calls from the disassembly.
  "$OBJDUMP" -d -C --no-show-raw-insn "$image" | awk "$HEX"'
    /^[0-9a-f]+ <.*>:$/ {
      addr = hex($1); name = $0; sub(/^[0-9a-f]+ </, "", name); sub(/>:$/, "", name)
      print "F", addr, name; prologue = 1; next }
    # The frame a function sets up before its first branch, call or return
    # (the return address, pushes, sub $n,%esp): used where no frame size
    # was reported.
    prologue && /\t(j[a-z]+|call|ret|loop[a-z]*) / { prologue = 0 }
    prologue && /\tpush +/ { print "P", 4 }
    prologue && /\tsub +\$0x[0-9a-f]+,%esp/ { n = $0; sub(/^.*\tsub +\$/, "", n); sub(/,.*$/, "", n); print "P", hex(n) }
    /\tcall +\*/ { print "I"; next }
    /\t(call|jmp) +[0-9a-f]+ </ {
      op = $0; sub(/^.*\t(call|jmp) +/, "", op); target = op; sub(/ .*$/, "", target); target = hex(target)
      iscall = ($0 ~ /\tcall /)
      sym = op; sub(/^[0-9a-f]+ </, "", sym); sub(/>$/, "", sym)
      if (iscall || sym !~ /\+0x[0-9a-f]+$/) print "C", target
    }'
} | awk '
  # "ns::{anon}::Name(args) [clone .constprop.0]" -> "Name.constprop".
  function key_of(name,    n, clones, c, parts, k) {
    n = name; clones = ""
    while (match(n, / \[clone \.[a-z_]+\.[0-9]+\]/)) {
      c = substr(n, RSTART + 8, RLENGTH - 9); sub(/\.[0-9]+$/, "", c); clones = clones c
      n = substr(n, 1, RSTART - 1) substr(n, RSTART + RLENGTH)
    }
    gsub(/\(anonymous namespace\)/, "{anon}", n); sub(/\(.*$/, "", n)
    k = split(n, parts, "::"); return parts[k] clones
  }
  function source_of(addr,    i) {
    addr += 0
    for (i = 1; i <= nr; i++) if (addr >= rs[i] && addr < re[i]) return "code"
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
  $1 == "SU" { k = $2; if (!(k in su) || $3 > su[k]) su[k] = $3
               if ($4 ~ /dynamic/ && $4 !~ /bounded/) unbounded[k] = 1; next }
  $1 == "R" { nr++; rs[nr] = $2; re[nr] = $3; next }
  $1 == "F" { cur = $2; fname[cur] = substr($0, index($0, $3)); nf++; order[nf] = cur; next }
  $1 == "I" { indirect[cur]++; nind++; next }
  $1 == "P" { pro[cur] += $2; next }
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
      f = order[i]; k = key_of(fname[f])
      if (k in su) { frame[f] = su[k]; if (k in unbounded) unsure[f] = 1 }
      else if (f in pro) { frame[f] = 4 + pro[f]; prologue_frame[f] = 1 }
      else { frame[f] = 4; prologue_frame[f] = 1 }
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
      printf "  %6d  %s%s\n", frame[f], fname[f], (f in prologue_frame) ? "  [frame from its prologue]" : ""
    printf "indirect call sites (not followed): %d", nind
    ni = 0; for (f in indirect) ni++
    printf " in %d functions\n", ni
    nr2 = 0; for (f in recursive) { nr2++; rlist = rlist " " fname[f] }
    printf "recursion cut at: %s\n", nr2 ? rlist : "none"
    nn = 0; for (f in noframe) nn++
    printf "functions without a frame size (counted as 0): %d\n", nn
    np = 0; for (f in prologue_frame) { np++; if (ENVIRON["REPORT_DEBUG"] != "") print "  frame from its prologue: " fname[f] " (" frame[f] " bytes)" }
    printf "functions whose frame size comes from their prologue (no -fstack-usage entry): %d\n", np
    nu = 0; for (f in unsure) nu++
    printf "functions with unbounded dynamic stack: %d\n", nu
  }'
