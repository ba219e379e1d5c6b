#!/usr/bin/env bash
# The command line end to end: a boot against itself (exit 0), against a
# scenario that changes one PCH option (exit 1, the policy field named),
# against an unreadable file (exit 2); then, with the target image, the host
# build against the image on shipped scenarios, each saved by premem-boot
# --json: no difference. Exits 77 (skip) for the image part only when there
# is no image, after the rest has passed.
set -uo pipefail
diff_tool=$1 boot=$2 scenarios=$3 image=$4 parent=$5
mkdir -p "$parent"
out=$(mktemp -d "$parent/run-XXXXXX")
trap 'rc=$?; if [ "$rc" -eq 0 ] || [ "$rc" -eq 77 ]; then rm -rf "$out"; else echo "files kept in $out" >&2; fi' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

echo '{}' >"$out/default.json"
echo '{"description": "PCH option 33 off", "options": {"pch": {"33": 0}}}' >"$out/option33.json"

text=$("$diff_tool" "$out/default.json" "$out/default.json"); rc=$?
[ "$rc" -eq 0 ] || fail "default against itself: exit $rc"
[ "$text" = "No difference: the two boots did the same." ] || fail "default against itself: $text"

text=$("$diff_tool" "$out/default.json" "$out/option33.json"); rc=$?
[ "$rc" -eq 1 ] || fail "option 33: exit $rc"
grep -q '^~ PchPolicyPpi: usb.usb2\[0\].enable: 1 -> 0$' <<<"$text" || fail "option 33: $text"
if grep -v '^~ PchPolicyPpi: ' <<<"$text" | grep -qv 'differences\?$'; then fail "option 33 changed more than the PCH policy: $text"; fi
json=$("$diff_tool" --json "$out/default.json" "$out/option33.json")
grep -q '"section": "PchPolicyPpi"' <<<"$json" || fail "--json: $json"

text=$("$diff_tool" default s3-resume); rc=$?
[ "$rc" -eq 1 ] || fail "shipped scenarios by name: exit $rc"
grep -q '^~ boot mode: final: .* -> 0x11 BOOT_ON_S3_RESUME$' <<<"$text" || fail "by name: $text"

"$diff_tool" "$out/default.json" "$out/no-such-file.json" 2>/dev/null; rc=$?
[ "$rc" -eq 2 ] || fail "a missing file: exit $rc"
"$diff_tool" "$out/default.json" 2>/dev/null; rc=$?
[ "$rc" -eq 2 ] || fail "one boot: exit $rc"

if [ ! -f "$image" ]; then echo "skipped: no target image at $image (build the target preset first)"; exit 77; fi
for name in default s3-resume lp-series board-glimmerpond; do
  scenario=$scenarios/$name.json
  "$boot" --scenario "$scenario" --json >"$out/$name-host.json"; rc=$?
  [ "$rc" -eq 0 ] || [ "$rc" -eq 3 ] || fail "$name on the host build: exit $rc"
  "$boot" --scenario "$scenario" --image "$image" --json >"$out/$name-image.json" 2>/dev/null; rc=$?
  [ "$rc" -eq 0 ] || [ "$rc" -eq 3 ] || fail "$name on the image: exit $rc"
  text=$("$diff_tool" "$out/$name-host.json" "$out/$name-image.json"); rc=$?
  [ "$rc" -eq 0 ] || fail "$name, host build against the image (exit $rc): $text"
done
echo "host build and image: no difference"
