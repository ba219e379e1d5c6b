# Sourced by the browser tests: skip() ends the test as skipped (exit 77),
# naming what is missing; sets $chromium or skips without it or without node.
skip() {
  echo "SKIPPED: $*"
  exit 77
}
chromium=$(command -v chromium || command -v chromium-browser || true)
[ -n "$chromium" ] || skip "no chromium on PATH (scripts/install-deps.sh installs Debian's chromium)"
command -v node >/dev/null || skip "no node on PATH"
