#!/usr/bin/env bash
# Installs the cross compiler, Wine, GoogleTest's sources, stb, Python 3 and Ninja; quick when they are already there.
set -euo pipefail

need=()
command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1 || need+=(g++-mingw-w64-i686)
dpkg -s wine32:i386 >/dev/null 2>&1 || need+=(wine wine32:i386)
command -v cmake >/dev/null 2>&1 || need+=(cmake)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
[ -f /usr/include/stb/stb_image_write.h ] || need+=(libstb-dev)
command -v python3 >/dev/null 2>&1 || need+=(python3)
command -v ninja >/dev/null 2>&1 || need+=(ninja-build)

if [ ${#need[@]} -gt 0 ]; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${need[@]}"
fi
