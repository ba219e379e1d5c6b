#!/usr/bin/env bash
# Builds the boot simulator quietly and boots the module on the built-in
# default scenario (or what the arguments say: --scenario FILE, --json, ...).
# Prints only the report; when a step of the build fails, its output.
#   scripts/run-boot.sh [-j N] [premem-boot arguments...]
# -j N (or JOBS=N) builds with N jobs; default: the machine's cores.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
case ${1:-} in
  -j | --jobs) [ $# -ge 2 ] || { echo "usage: scripts/run-boot.sh [-j N] [premem-boot arguments...]" >&2; exit 2; }
    jobs=$2; shift 2 ;;
  -j[0-9]*) jobs=${1#-j}; shift ;;
  --jobs=*) jobs=${1#--jobs=}; shift ;;
esac
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "run-boot.sh: the job count must be a positive number, not '$jobs'" >&2; exit 2; }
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
quietly cmake --build --preset host -j "$jobs" --target premem-boot
build/host/tools/premem-boot/premem-boot "$@"
