#!/usr/bin/env bash
# Installs every Debian package that building, testing, the demo and the GUI tests need.
# Quick when everything is present: apt-get runs only for what is missing.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config
  # libraries
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev qt6-qpa-plugins libgl-dev
  zlib1g-dev libssl-dev libicu-dev libx11-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev libsqlcipher-dev sqlite3 openssl
  xvfb xauth x11-utils xdg-utils unrtf desktop-file-utils appstream
  poppler-utils
)

"$(dirname "$0")/install-missing.sh" setup "${packages[@]}"
