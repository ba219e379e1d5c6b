#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. As root it runs
# apt-get for whatever is missing; otherwise it names what to install.
set -euo pipefail

packages=(
  cmake make g++ g++-multilib lib32asan8 lib32ubsan1 googletest
  nlohmann-json3-dev g++-mingw-w64-i686 binutils-mingw-w64-i686 xz-utils
  uefitool-cli ovmf-ia32 qemu-system-x86 gdb
)

missing=()
for p in "${packages[@]}"; do
  [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "missing Debian packages; as root run:" >&2
  echo "  apt-get install ${missing[*]}" >&2
  exit 1
fi
