#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with clang (address and undefined-behaviour sanitizers)
# and runs each for SECONDS (default 60; 0: no time limit) or until it has executed RUNS inputs,
# whichever comes first, then prints executions and findings per harness. Findings (crashes, hangs
# over 1 s that repeat on their own, leaks, memory blow-ups, sanitizer reports) land in
# build/fuzz/findings/<harness>/; the growing corpora in build/fuzz/corpus/<harness>/.
#
#   scripts/fuzz.sh [--runs RUNS] [SECONDS] [HARNESS...]
#
# HF_FUZZ_JOBS     worker processes per harness (default 1), sharing its corpus and its runs
# HF_FUZZ_AT_ONCE  harnesses fuzzed at the same time (default 2)
# HF_FUZZ_NICE     the fuzzers' niceness (default 19: the machine is shared, builds and tests first)
# Needs clang and its libFuzzer and sanitizer runtimes; installs them when missing. The everyday
# build does not: it replays the kept inputs with g++ (fuzz/CMakeLists.txt).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=-1
if [ "${1:-}" = "--runs" ]; then
  runs=$2
  shift 2
fi
seconds=${1:-60}
shift || true
jobs=${HF_FUZZ_JOBS:-1}
at_once=${HF_FUZZ_AT_ONCE:-2}
niceness=${HF_FUZZ_NICE:-19}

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

# Executions in a log: the sum of its runs' final counts.
executions() {
  { grep -aho 'stat::number_of_executed_units: *[0-9]*' "$@" 2>/dev/null || true; } |
    awk '{ n += $2 } END { print n + 0 }'
}

# One worker: a libFuzzer process on the harness's corpus, started again after a hang that does
# not repeat, until the time is over, its share of the runs is done or it has found something.
# Workers of one harness share its corpus (each picks up what the others added once a minute:
# at low priority on a busy machine, listing it every second took a twentieth of the time) and its
# findings folder, where their artifacts carry the worker's number.
worker() {
  local name=$1 w=$2
  local corpus=$build/corpus/$name prefix=$build/findings/$name/$w- log=$build/$name.$w.log
  : >"$log"
  local share=-1 end=0
  if [ "$runs" -ge 0 ]; then share=$(((runs + jobs - 1) / jobs)); fi
  if [ "$seconds" -gt 0 ]; then end=$((SECONDS + seconds)); fi
  while [ "$end" -eq 0 ] || [ $SECONDS -lt "$end" ]; do
    local limit=()
    if [ "$end" -gt 0 ]; then limit+=(-max_total_time=$((end - SECONDS))); fi
    if [ "$share" -ge 0 ]; then
      local left=$((share - $(executions "$log")))
      [ "$left" -gt 0 ] || break
      limit+=(-runs="$left")
    fi
    local before rc=0
    before=$(executions "$log")
    ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      nice -n "$niceness" "$build/fuzz/fuzz-$name" "$corpus" "${limit[@]}" -timeout=1 \
        -rss_limit_mb=2048 -reload=60 -print_final_stats=1 -artifact_prefix="$prefix" \
        >>"$log" 2>&1 || rc=$?
    # Interrupted (Ctrl+C: every worker stops, the table below is printed), or not started.
    if [ "$rc" -eq 72 ] || [ "$(executions "$log")" -eq "$before" ]; then break; fi
    # A loaded machine stretches single runs past the limit: a hang counts only when it repeats
    # on its own; then fuzzing goes on.
    for input in "$prefix"timeout-*; do
      [ -e "$input" ] || continue
      if nice -n "$niceness" "$build/fuzz/fuzz-$name" -timeout=1 "$input" >/dev/null 2>&1; then
        echo "$name: $(basename "$input") did not hang again, dropped" >>"$log"
        rm -f "$input"
      fi
    done
    if compgen -G "$prefix*" >/dev/null; then break; fi
  done
}

run_one() {
  local name=$1
  rm -rf "$build/findings/$name" "$build/$name".*.log
  mkdir -p "$build/corpus/$name" "$build/findings/$name"
  # Seeds and the kept inputs start the corpus; what the run adds stays for the next run.
  cp -n fuzz/corpus/"$name"/* "$build/corpus/$name"/ 2>/dev/null || true
  cp -n fuzz/regressions/"$name"/* "$build/corpus/$name"/ 2>/dev/null || true
  for ((w = 1; w <= jobs; ++w)); do worker "$name" "$w" & done
  wait
}

for name in "${harnesses[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$at_once" ]; do wait -n || true; done
  run_one "$name" &
done
wait

status=0
printf '%-12s %14s %9s\n' harness executions findings
for name in "${harnesses[@]}"; do
  execs=$(executions "$build/$name".*.log)
  found=$(find "$build/findings/$name" -type f | wc -l)
  printf '%-12s %14s %9s\n' "$name" "${execs:-0}" "$found"
  if [ "$found" -gt 0 ]; then status=1; fi
done
exit $status
