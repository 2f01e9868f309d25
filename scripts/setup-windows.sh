#!/usr/bin/env bash
# Installs what the Windows build and its tests under Wine need, beyond the everyday setup: the
# MinGW-w64 cross compiler (posix threads), 64-bit Wine, and OpenSSL's libcrypto and ICU built for
# MinGW-w64 from Debian's sources (scripts/build-windows-deps.sh, kept in a cache folder). Quick
# when everything is present.
set -euo pipefail

packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine64 wine
          googletest libz-mingw-w64-dev
          # building OpenSSL and ICU from Debian's source packages
          dpkg-dev make perl debian-archive-keyring)

"$(dirname "$0")/install-missing.sh" setup-windows "${packages[@]}"
"$(dirname "$0")/build-windows-deps.sh"
