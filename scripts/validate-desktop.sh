#!/usr/bin/env bash
# Validates the desktop entry and the AppStream metainfo that the install target puts in place.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=src/app/desktop
desktop-file-validate "$dir/example.hintfolio.hintfolio.desktop"
appstreamcli validate --no-net --pedantic "$dir/example.hintfolio.hintfolio.metainfo.xml"
echo "validate-desktop: desktop entry and metainfo are valid"
