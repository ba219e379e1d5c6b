#!/usr/bin/env bash
# usage: node-packages.sh BUILD_DIR
#
# Installs the npm packages the browser tests use into the build tree (never
# the source tree), from the npm registry: speedscope, the trace viewer, and
# playwright-core, which drives Debian's chromium (it downloads no browser).
# Prints the node_modules folder. A later run finds them installed; runs side
# by side take turns.
set -euo pipefail
packages=(speedscope@1.25.0 playwright-core@1.66.1)
dir="$1/viewer-node"
mkdir -p "$dir"
exec 9>"$dir/.lock"
flock 9
stamp="$dir/node_modules/.installed"
if [ "$(cat "$stamp" 2>/dev/null)" != "${packages[*]}" ]; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm install --prefix "$dir" --no-save --no-package-lock \
    --no-audit --no-fund --loglevel=error "${packages[@]}" >&2
  echo "${packages[*]}" >"$stamp"
fi
echo "$dir/node_modules"
