#!/usr/bin/env bash
# Builds the boot simulator quietly and boots the module on the built-in
# default scenario (or what the arguments say: --scenario FILE, --json, ...).
# Prints only the report; when a step of the build fails, its output.
set -euo pipefail
cd "$(dirname "$0")/.."
log=$(mktemp)
trap 'rm -f "$log"' EXIT
quietly() {
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    echo "run-boot.sh: failed: $*" >&2
    exit 1
  fi
}
quietly scripts/install-deps.sh
quietly cmake --preset host
quietly cmake --build --preset host -j "$(nproc)" --target premem-boot
build/host/tools/premem-boot/premem-boot "$@"
