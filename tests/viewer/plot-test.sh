#!/usr/bin/env bash
# usage: plot-test.sh PREMEM_BOOT SCENARIO_DIR
#
# Plots the default boot (traced too, so its steps can be compared) and an
# S3 resume, renders each SVG with headless Chromium to a PNG and checks
# that the rows are drawn (plot_pixels.cjs). Skips (exit 77), naming what is
# missing, without chromium or node.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=$1 scenarios=$2
. "$here/browser-tools.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$tool" --plot "$work/default.svg" --trace "$work/default.json" >/dev/null
"$tool" --scenario "$scenarios/s3-resume.json" --plot "$work/s3-resume.svg" >/dev/null
sandbox=()
[ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)  # the sandbox needs a user that is not root
for plot in default s3-resume; do
  size=$(sed -n 's/^<svg [^>]*width="\([0-9]*\)" height="\([0-9]*\)".*/\1,\2/p' "$work/$plot.svg")
  [ -n "$size" ] || { echo "FAIL: no size in $plot.svg"; exit 1; }
  mkdir "$work/profile-$plot"
  "$chromium" --headless --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync "${sandbox[@]}" \
    --user-data-dir="$work/profile-$plot" --hide-scrollbars --force-device-scale-factor=1 \
    --window-size="$size" --screenshot="$work/$plot.png" "file://$work/$plot.svg" \
    >"$work/chromium.log" 2>&1 || { cat "$work/chromium.log"; echo "FAIL: chromium"; exit 1; }
  [ -s "$work/$plot.png" ] || { cat "$work/chromium.log"; echo "FAIL: no screenshot"; exit 1; }
done
node "$here/plot_pixels.cjs" "$work/default.svg" "$work/default.png" "$work/default.json"
node "$here/plot_pixels.cjs" "$work/s3-resume.svg" "$work/s3-resume.png"
