#!/usr/bin/env bash
# The same scenario gives the same bytes in every process: premem-boot's
# report, --json and --trace of a few scenarios (the host build, and the image
# on the engine when it is built), each run twice in separate processes, the
# second with address-space layout randomisation off where setarch can turn
# it off. The harness's objects lie in the guest arena, at addresses that
# depend only on the scenario.
set -euo pipefail
boot=$1 image=$2 scenarios=$3 parent=$4
mkdir -p "$parent"
out=$(mktemp -d "$parent/run-XXXXXX")
trap 'rc=$?; if [ "$rc" -eq 0 ]; then rm -rf "$out"; else echo "files kept in $out" >&2; fi' EXIT
fixed=()
if setarch "$(uname -m)" -R true 2>/dev/null; then fixed=(setarch "$(uname -m)" -R); fi
runs=0
compare() {  # name, then premem-boot's arguments
  local name=$1
  shift
  for form in report json trace; do
    local extra=()
    case $form in
      json) extra=(--json) ;;
      trace) extra=(--trace "$out/$name.trace.1") ;;
    esac
    "$boot" "$@" "${extra[@]}" >"$out/$name.$form.1" 2>/dev/null || true
    [ "$form" = trace ] && extra=(--trace "$out/$name.trace.2")
    "${fixed[@]}" "$boot" "$@" "${extra[@]}" >"$out/$name.$form.2" 2>/dev/null || true
    if [ "$form" = trace ]; then
      cmp "$out/$name.trace.1" "$out/$name.trace.2"
    else
      cmp "$out/$name.$form.1" "$out/$name.$form.2"
    fi
    [ -s "$out/$name.$form.1" ] || { echo "$name: no $form written" >&2; exit 1; }
    runs=$((runs + 1))
  done
}
compare default
for s in s3-resume injected-pool-failure pch-extension settings-guard-refuses; do
  compare "$s" --scenario "$scenarios/$s.json"
done
if [ -f "$image" ]; then
  compare image-default --image "$image"
  compare image-s3-resume --image "$image@0xFFFC0000" --scenario "$scenarios/s3-resume.json"
fi
echo "$runs outputs, each the same in two processes"
