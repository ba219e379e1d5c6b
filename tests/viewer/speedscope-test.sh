#!/usr/bin/env bash
# usage: speedscope-test.sh BUILD_DIR PREMEM_BOOT SCENARIO_DIR
#
# Traces the default boot and an S3 resume and loads both in speedscope in
# headless Chromium (speedscope_rows.cjs says what is checked). Skips (exit
# 77), naming what is missing, without chromium, node or the npm packages.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1 tool=$2 scenarios=$3
. "$here/browser-tools.sh"
command -v npm >/dev/null || skip "no npm on PATH"
modules=$("$here/node-packages.sh" "$build") ||
  skip "the npm packages speedscope and playwright-core could not be installed"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$tool" --trace "$work/default.json" >/dev/null
"$tool" --scenario "$scenarios/s3-resume.json" --trace "$work/s3-resume.json" >/dev/null
node "$here/speedscope_rows.cjs" "$modules" "$chromium" "$work/default.json" "$work/s3-resume.json"
