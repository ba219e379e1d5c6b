#!/usr/bin/env bash
# The install step end to end: cmake --install into a temporary prefix, then
# the installed premem-boot boots a shipped scenario by name (and one that
# only the installed scenarios hold, so the name is found there and not in
# the source tree), and each installed man page shows its options.
set -euo pipefail
build=$1 parent=$2 have_man=$3
mkdir -p "$parent"
prefix=$(mktemp -d "$parent/prefix-XXXXXX")
trap 'rc=$?; if [ "$rc" -eq 0 ]; then rm -rf "$prefix"; else echo "files kept in $prefix" >&2; fi' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
cd "$prefix"  # nowhere near the source tree
for tool in premem-boot premem-fwimage premem-ovmf-insert premem-diff; do
  [ -x "bin/$tool" ] || { echo "not installed: bin/$tool" >&2; exit 1; }
done
report=$(bin/premem-boot --scenario s3-resume)
grep -q '^Boot mode: 0x11 BOOT_ON_S3_RESUME' <<<"$report"
scenarios=share/premem/scenarios
[ -f "$scenarios/s3-resume.json" ] && [ -f "$scenarios/default-store.fv" ]
echo '{"description": "only in the installed scenarios", "wake": "s4"}' >"$scenarios/installed-only.json"
grep -q '^Boot mode: 0x05' <<<"$(bin/premem-boot --scenario installed-only)"
grep -q '^installed-only  *only in the installed scenarios$' <<<"$(bin/premem-boot --list-scenarios)"
if [ "$have_man" != 1 ]; then
  echo "skipped: the man pages (help2man was not found when the build was configured)"
  exit 77
fi
for tool in premem-boot premem-fwimage premem-ovmf-insert premem-diff; do
  page=$(MANWIDTH=80 MANPAGER=cat man -l "share/man/man1/$tool.1")
  grep -q '^OPTIONS' <<<"$page"
  grep -q -- '--version' <<<"$page"
done
grep -q -- '--scenario NAME|FILE' <<<"$(MANWIDTH=80 man -l share/man/man1/premem-boot.1)"
echo "install: ok"
