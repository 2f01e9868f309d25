#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with clang (address and undefined-behaviour sanitizers)
# and runs each for SECONDS (default 60), two at a time at low priority, then prints executions
# and findings per harness. Findings (crashes, hangs over 1 s, leaks, sanitizer reports) land in
# build/fuzz/findings/<harness>/; the growing corpora in build/fuzz/corpus/<harness>/.
#
#   scripts/fuzz.sh [SECONDS] [HARNESS...]
#
# HF_FUZZ_NICE sets the fuzzers' niceness (default 10: below builds and tests).
# Needs clang and its libFuzzer and sanitizer runtimes; installs them when missing. The everyday
# build does not: it replays the kept inputs with g++ (fuzz/CMakeLists.txt).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true

packages=(clang libclang-rt-14-dev)
scripts/install-missing.sh fuzz "${packages[@]}"

build=build/fuzz
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DHF_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "${launcher[@]}" >/dev/null
nice cmake --build "$build" -j 4

harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  for f in fuzz/corpus/*/; do harnesses+=("$(basename "$f")"); done
fi

run_one() {
  local name=$1
  local corpus=$build/corpus/$name findings=$build/findings/$name log=$build/$name.log
  rm -rf "$findings"
  mkdir -p "$corpus" "$findings"
  : >"$log"
  # Seeds and the kept inputs start the corpus; what the run adds stays for the next run.
  cp -n fuzz/corpus/"$name"/* "$corpus"/ 2>/dev/null || true
  cp -n fuzz/regressions/"$name"/* "$corpus"/ 2>/dev/null || true
  local end=$((SECONDS + seconds))
  while [ $SECONDS -lt $end ]; do
    ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      nice -n "${HF_FUZZ_NICE:-10}" "$build/fuzz/fuzz-$name" "$corpus" \
        -max_total_time=$((end - SECONDS)) -timeout=1 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$findings/" >>"$log" 2>&1 || true
    # A loaded machine stretches single runs past the limit: a hang counts only when it repeats
    # on its own; then fuzzing goes on for the time left.
    for input in "$findings"/timeout-*; do
      [ -e "$input" ] || continue
      if "$build/fuzz/fuzz-$name" -timeout=1 "$input" >/dev/null 2>&1; then
        echo "$name: $(basename "$input") did not hang again, dropped" >>"$log"
        rm -f "$input"
      fi
    done
    [ -z "$(ls -A "$findings")" ] || break
  done
}

for name in "${harnesses[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge 2 ]; do wait -n || true; done
  run_one "$name" &
done
wait

status=0
printf '%-12s %14s %9s\n' harness executions findings
for name in "${harnesses[@]}"; do
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/$name.log" |
    awk '{ n += $2 } END { print n + 0 }')
  found=$(find "$build/findings/$name" -type f | wc -l)
  printf '%-12s %14s %9s\n' "$name" "${execs:-0}" "$found"
  if [ "$found" -gt 0 ]; then status=1; fi
done
exit $status
