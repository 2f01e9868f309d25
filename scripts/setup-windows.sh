#!/usr/bin/env bash
# Installs what the Windows build and its tests under Wine need, beyond the everyday setup: the
# MinGW-w64 cross compiler (posix threads) and 64-bit Wine. Quick when everything is present.
set -euo pipefail

packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine64 wine
          googletest libz-mingw-w64-dev)

"$(dirname "$0")/install-missing.sh" setup-windows "${packages[@]}"
