#!/usr/bin/env bash
# Installs from Debian's packages whatever the build and the tests need and is not there yet.
# Safe to run again: it only installs what is missing.
set -euo pipefail

need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

pkgs=(cmake g++ make ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev
      mingw-w64 g++-mingw-w64-i686 binutils-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64
      wine wine32:i386 wine64 xvfb xauth x11-utils imagemagick libx11-dev
      srecord binutils hyperfine clang libclang-rt-14-dev llvm
      time nlohmann-json3-dev util-linux jq libxml2-utils librsvg2-bin icoutils zip unzip clang-format
      man-db groff-base bash-completion dpkg-dev lintian)

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  stale=1
fi
for p in "${pkgs[@]}"; do have "$p" || need+=("$p"); done
if [ ${#need[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  if [ -n "${stale:-}" ] || ! apt-get install -y -q --no-install-recommends "${need[@]}" >/dev/null 2>&1; then
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${need[@]}"
  fi
fi
