#!/usr/bin/env bash
# Runs the QEMU boot test program of the host build against the target image.
# Exits 77 (skipped) when the host build has not made the program.
set -euo pipefail
program=$1
shift
if [ ! -x "$program" ]; then
  echo "skipped: $program is not built (build the host preset first)"
  exit 77
fi
exec "$program" "$@"
