#!/usr/bin/env bash
# Sets up, builds (release), generates the demo data and starts Hintfolio on the demo issue and
# the demo installed editions.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/setup.sh
# The same configuration as test.sh's release suite, so that either command reuses the other's build.
cmake -S . -B build/release -G Ninja -DHF_WERROR=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)"

demo=build/release/data/demo
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<MSG
run.sh: there is no display to show the windows on.
  Run the program under a virtual display:   xvfb-run -a ./run.sh
  or use the command-line program instead:   build/release/src/cli/hintfolio-cli --help
MSG
  exit 1
fi

if [ ! -x build/release/src/app/hintfolio ]; then
  echo "run.sh: the program has not been built yet (build/release/src/app/hintfolio)" >&2
  exit 1
fi
export HINTFOLIO_ISSUE_DIR="${HINTFOLIO_ISSUE_DIR:-$PWD/$demo/issue}"
export WINEPREFIX="${WINEPREFIX_DEMO:-$PWD/$demo/prefix}"
exec build/release/src/app/hintfolio "$@"
