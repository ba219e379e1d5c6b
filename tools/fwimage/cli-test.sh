#!/usr/bin/env bash
# The command line end to end: rebase, ffs, a volume with two copies at the
# top of 4 GiB, and info on each result. Exits 77 (skip) without the image.
set -euo pipefail
tool=$1 image=$2 out=$3
if [ ! -f "$image" ]; then echo "skipped: no target image at $image (build the target preset first)"; exit 77; fi
mkdir -p "$out"
"$tool" rebase "$image" 0xFFF81000 -o "$out/rebased.efi"
"$tool" info "$out/rebased.efi" | grep -q "ImageBase 0xFFF81000"
"$tool" ffs "$image" --name PreMemBoardPeim -o "$out/module.ffs"
"$tool" info "$out/module.ffs" | grep -q 'USER_INTERFACE .*"PreMemBoardPeim"'
"$tool" fv --size 0x80000 "$image@0xFFF81000" "$image@0xFFFC0000" -o "$out/module.fv"
info=$("$tool" info "$out/module.fv")
echo "$info"
[ "$(echo "$info" | grep -c '(runs in place)')" -eq 2 ]
! echo "$info" | grep -q '^problem:'
# Errors are one clear line and a failing status.
if "$tool" rebase "$image" 0xFFF81010 -o "$out/bad.efi" 2>"$out/err.txt"; then exit 1; fi
grep -q "section alignment" "$out/err.txt"
echo "cli: ok"
