#!/usr/bin/env bash
# The command line end to end: rebase, ffs, a volume with two copies at the
# top of 4 GiB, and info on each result. Exits 77 (skip) without the image.
set -euo pipefail
# Each run writes into a directory of its own under the third argument, so two
# runs of the same build do not collide; it is removed when the run passes.
tool=$1 image=$2 parent=$3
if [ ! -f "$image" ]; then echo "skipped: no target image at $image (build the target preset first)"; exit 77; fi
mkdir -p "$parent"
out=$(mktemp -d "$parent/run-XXXXXX")
trap 'rc=$?; if [ "$rc" -eq 0 ]; then rm -rf "$out"; else echo "files kept in $out" >&2; fi' EXIT
"$tool" rebase "$image" 0xFFF81000 -o "$out/rebased.efi"
# Outputs are taken whole before they are searched: grep -q stops at its first
# match, and under pipefail the writer's SIGPIPE would fail the test.
grep -q "ImageBase 0xFFF81000" <<<"$("$tool" info "$out/rebased.efi")"
"$tool" ffs "$image" --name PreMemBoardPeim -o "$out/module.ffs"
grep -q 'USER_INTERFACE .*"PreMemBoardPeim"' <<<"$("$tool" info "$out/module.ffs")"
"$tool" fv --size 0x80000 "$image@0xFFF81000" "$image@0xFFFC0000" -o "$out/module.fv"
info=$("$tool" info "$out/module.fv")
echo "$info"
[ "$(grep -c '(runs in place)' <<<"$info")" -eq 2 ]
# (a "! command" line never stops a set -e script: the test is spelled out)
if grep -q '^problem:' <<<"$info"; then echo "the volume has problems" >&2; exit 1; fi
# Section flags by name beside the hex.
grep -Eq "section \.text .* flags 0x[0-9A-F]+ CODE\|.*EXECUTE\|READ" <<<"$("$tool" info "$image")"
# Flips the byte at offset $2 of file $1.
flip() {
  local byte
  byte=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
  printf "\\x$(printf %02x $((byte ^ 0xFF)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
# What is not what it claims is refused, naming what was expected: a volume
# whose header checksum is wrong, an FFS file whose header checksum is.
cp "$out/module.fv" "$out/bad.fv"
flip "$out/bad.fv" 50
if "$tool" info "$out/bad.fv" >/dev/null 2>"$out/err.txt"; then exit 1; fi
grep -q "a firmware volume (a header checksum that does not sum to 0)" "$out/err.txt"
cp "$out/module.ffs" "$out/bad.ffs"
flip "$out/bad.ffs" 16
if "$tool" info "$out/bad.ffs" >/dev/null 2>"$out/err.txt"; then exit 1; fi
grep -q "an FFS file (a wrong header checksum)" "$out/err.txt"
# A volume whose header is sound but a file's is not: described, with the
# problem, and a failing status.
cp "$out/module.fv" "$out/problem.fv"
first=$(grep -m1 -o '^  file 0x[0-9A-F]*' <<<"$info" | grep -o '0x.*')
flip "$out/problem.fv" $((first + 16))
if "$tool" info "$out/problem.fv" >"$out/info.txt" 2>"$out/err.txt"; then exit 1; fi
grep -q '^problem: .*header checksum wrong' "$out/info.txt"
grep -q "the file has problems" "$out/err.txt"
# Errors are one clear line and a failing status.
if "$tool" rebase "$image" 0xFFF81010 -o "$out/bad.efi" 2>"$out/err.txt"; then exit 1; fi
grep -q "section alignment" "$out/err.txt"
echo "cli: ok"
