#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. As root it runs
# apt-get for whatever is missing; otherwise it names what to install.
set -euo pipefail

packages=(
  cmake make g++ g++-multilib lib32asan8 lib32ubsan1 googletest
  nlohmann-json3-dev g++-mingw-w64-i686 binutils-mingw-w64-i686 xz-utils
  uefitool-cli ovmf-ia32 qemu-system-x86 gdb i2c-tools valgrind
  libunicorn-dev:i386 clang-format
  clang-14 libclang-rt-14-dev clang-tidy-14
  help2man man-db
  zip unzip
  # The browser tests' headless browser (tests/viewer; their npm packages
  # are installed into the build tree by tests/viewer/node-packages.sh).
  chromium
)

# The image's execution engine links the i386 build of the CPU emulator
# library next to the 32-bit host build: the i386 architecture must be known.
# (The list is taken whole before it is searched: under pipefail a grep -q
# that stops at its first match would fail the pipeline through dpkg's SIGPIPE.)
need_i386=0
grep -qx i386 <<<"$(dpkg --print-foreign-architectures)" || need_i386=1

missing=()
for p in "${packages[@]}"; do
  [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && [ "$need_i386" -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  if [ "$need_i386" -eq 1 ]; then
    echo "adding the i386 architecture"
    dpkg --add-architecture i386
  fi
  [ ${#missing[@]} -eq 0 ] && { apt-get update -q; exit 0; }
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "missing Debian packages; as root run:" >&2
  [ "$need_i386" -eq 1 ] && echo "  dpkg --add-architecture i386 && apt-get update" >&2
  echo "  apt-get install ${missing[*]}" >&2
  exit 1
fi
