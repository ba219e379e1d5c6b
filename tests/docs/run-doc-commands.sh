#!/usr/bin/env bash
# Runs the commands of README.md and docs/*.md as written: every ```sh block
# is one shell script, run with `set -e` in a scratch directory that looks
# like the source tree (build/host, build/target, scenarios, fuzz); every
# ```json block is a scenario that must boot. Lines that build, run the test
# suites or campaigns, or write into the source tree (those that run
# scripts/..., fuzz/build.sh or build/fuzz/..., or start with cmake or ctest)
# are listed, not run. A block that
# needs the target image or the firmware package is skipped, named, when it
# is missing. A block must exit 0, or the status its last line's comment
# names ("# exits 1"). Exits 1 when a block fails.
#   run-doc-commands.sh SOURCE_DIR HOST_BUILD_DIR
set -euo pipefail
src=$(cd "$1" && pwd) host=$(cd "$2" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/build"
ln -s "$host" "$scratch/build/host"
[ ! -d "$src/build/target" ] || ln -s "$src/build/target" "$scratch/build/target"
for d in scenarios fuzz; do ln -s "$src/$d" "$scratch/$d"; done
boot=$host/tools/premem-boot/premem-boot

# One file per block: "<page>.<n>.sh" or "<page>.<n>.json", the lines of a
# command continued with a backslash joined.
blocks=$scratch/.blocks
mkdir "$blocks"
for page in "$src/README.md" "$src"/docs/*.md; do
  name=${page#"$src"/}
  name=${name//\//_}
  awk -v dir="$blocks" -v name="$name" '
    /^```(sh|json) *$/ && !in_block { in_block = 1; n++; kind = substr($0, 4); gsub(/ /, "", kind)
      file = dir "/" name "." n "." kind; printf "" > file; next }
    /^```/ && in_block { in_block = 0; close(file); next }
    in_block { print >> file }' "$page"
done

failed=0 ran=0
listed=()
# The generated tables' markers, which the measuring commands write between
# (scripts/doc-block.sh), must stand whole on their own lines, and each page
# must still read as Markdown (a formatter for code run over a page breaks
# both).
for block in "benchmark.sh: figures" "benchmark.sh: image scenarios" "image-report.sh"; do
  if ! grep -qxF "<!-- $block -->" "$src/docs/performance.md" ||
     ! grep -qxF "<!-- end of $block -->" "$src/docs/performance.md"; then
    echo "FAILED  docs/performance.md: the markers of the block '$block' are not whole" >&2
    failed=1
  fi
done
for page in "$src/README.md" "$src"/docs/*.md; do
  head -n 1 "$page" | grep -q '^# [^ ]' ||
    { echo "FAILED  ${page#"$src"/}: its first line is no '# Title' heading" >&2; failed=1; }
done
for block in "$blocks"/*; do
  label=$(basename "$block")
  case $block in
    *.json)
      cp "$block" "$scratch/scenario.json"
      if (cd "$scratch" && "$boot" --scenario scenario.json >/dev/null); then
        echo "ok      $label: the scenario boots"
        ran=$((ran + 1))
      else
        echo "FAILED  $label: the scenario does not boot" >&2
        failed=1
      fi
      continue ;;
  esac
  script=$scratch/.run.sh
  : >"$script"
  while IFS= read -r line || [ -n "$line" ]; do
    while [[ $line == *\\ ]] && IFS= read -r next; do line="${line%\\}${next}"; done
    command=${line#"${line%%[![:space:]]*}"}
    case $command in
      *scripts/* | cmake\ * | ctest\ * | *build/fuzz/* | *fuzz/build.sh*) listed+=("$label: $command") ;;
      *) printf '%s\n' "$line" >>"$script" ;;
    esac
  done <"$block"
  grep -q '[^[:space:]]' "$script" || continue
  if grep -q 'build/target' "$script" && [ ! -f "$src/build/target/image/PreMemBoardPeim.efi" ]; then
    echo "skipped $label: needs the target image (build the target preset)"
    continue
  fi
  if grep -q '/usr/share/OVMF' "$script" && ! [ -f /usr/share/OVMF/OVMF32_CODE_4M.secboot.fd ]; then
    echo "skipped $label: needs the ovmf-ia32 package"
    continue
  fi
  # A command documented as ending with another status says so in a
  # comment on the block's last line ("diff a b   # exits 1: they differ").
  expected=$(grep '[^[:space:]]' "$script" | tail -n 1 | sed -n 's/.*# exits \([0-9]*\).*/\1/p')
  status=0
  (cd "$scratch" && bash -e "$script") >"$scratch/.out" 2>&1 || status=$?
  if [ "$status" = "${expected:-0}" ]; then
    echo "ok      $label: exit $status"
    ran=$((ran + 1))
  else
    echo "FAILED  $label: exit $status, not ${expected:-0}" >&2
    sed 's/^/    /' "$script" >&2
    echo "  its output ends:" >&2
    tail -n 20 "$scratch/.out" | sed 's/^/    /' >&2
    failed=1
  fi
done
# Commands in indented blocks are not run: say where they are.
for page in "$src/README.md" "$src"/docs/*.md; do
  awk -v name="${page#"$src"/}" '
    /^```/ { fenced = !fenced; next }
    !fenced && /^    [^ -]/ && prev ~ /^$/ { printf "not checked: %s:%d: an indented block (write it as ```sh to have it run)\n", name, NR }
    { prev = $0 }' "$page"
done
echo "not run here (long, or they build or write into the tree):"
printf '  %s\n' "${listed[@]}"
echo "$ran blocks ran"
[ "$ran" -gt 0 ] || { echo "no block ran: the pages hold no \`\`\`sh or \`\`\`json block" >&2; exit 1; }
exit "$failed"
