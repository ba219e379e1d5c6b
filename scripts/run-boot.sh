#!/usr/bin/env bash
# Builds the host world and boots the module on the built-in default scenario.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset host >/dev/null
cmake --build --preset host -j "$(nproc)" --target premem-boot
exec build/host/tools/premem-boot/premem-boot "$@"
