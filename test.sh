#!/usr/bin/env bash
# Sets up, builds, runs the whole test suite, then runs it again under the address and
# undefined-behaviour sanitizers. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/setup.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export HINTFOLIO_CONFIG=/dev/null

run_suite() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DHF_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600)
}

status=0
echo "== release build and tests"
run_suite build/release -DCMAKE_BUILD_TYPE=Release || status=1
if [ -x scripts/validate-desktop.sh ]; then
  scripts/validate-desktop.sh || status=1
fi
echo "== sanitizer build and tests"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build/sanitize -DCMAKE_BUILD_TYPE=Debug -DHF_SANITIZE=ON -DHF_BUILD_BENCH=OFF || status=1

if [ "${HINTFOLIO_TEST_WINDOWS:-}" = 1 ]; then
  echo "== Windows build and tests under Wine"
  scripts/test-windows.sh || status=1
fi

if [ $status -ne 0 ]; then
  echo "test.sh: FAILED"
else
  echo "test.sh: all tests passed"
fi
exit $status
