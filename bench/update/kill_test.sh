#!/usr/bin/env bash
# Kill test of the container-edition update: `hintfolio-cli update` on a copy of the demo 2007
# edition, killed with SIGKILL after a random delay, RUNS times. After each kill the container must
# open with the default password and every table must pass `vtbl-tool check`; a full run afterwards
# must complete and leave the same tables (`vtbl-tool dump`) as an uninterrupted run.
#
# Usage: bench/update/kill_test.sh [RUNS] [BUILD_DIR]     (100 and build/release by default)
# Needs a built tree (hintfolio-cli, vtbl-tool and the demo data). Not part of ./test.sh: it takes
# minutes. Prints one line per run and a summary; exits 1 on the first failure, leaving its files.
set -euo pipefail

RUNS=${1:-100}
BUILD=$(cd "${2:-build/release}" && pwd)
CLI="$BUILD/src/cli/hintfolio-cli"
VTBL="$BUILD/tools/vtbl-tool/vtbl-tool"
DEMO="$BUILD/data/demo"
PRISTINE="$DEMO/prefix/drive_c/Hintfolio/Base2007"
export VSFS_PASSWORD=502813746
export HINTFOLIO_CONFIG=/dev/null
TABLES="cheat walk konsole update"

for f in "$CLI" "$VTBL" "$PRISTINE/hintfolio.edb"; do
  [ -e "$f" ] || { echo "missing $f (build the tree first)" >&2; exit 2; }
done

WORK=$(mktemp -d /tmp/hf-kill-test-XXXXXX)
EDITION="$WORK/Base2007"
cat > "$WORK/system.reg" <<EOF
WINE REGISTRY Version 2
;; All keys relative to \\\\Machine

[Software\\\\hintfolio\\\\Base2007] 1222819200
"Cheat"="$EDITION/"
"Zahl"=dword:00000007
EOF

fresh() {
  rm -rf "$EDITION"
  mkdir -p "$EDITION"
  cp "$PRISTINE"/hintfolio.edb* "$EDITION/"
}

# The command itself, never a shell around it: the kill below must reach hintfolio-cli (a function
# sent to the background runs in a subshell, and killing that leaves the command running on).
update() {
  exec "$CLI" update --registry "$WORK/system.reg" --issue-dir "$DEMO/issue" "$@"
}

dump() {
  for t in $TABLES; do
    echo "== $t"
    "$VTBL" dump "$EDITION/hintfolio.edb" "$t"
  done
}

# The uninterrupted run: its tables and its duration bound the random delays.
fresh
start=$(date +%s%N)
(update > /dev/null)
full_ns=$(( $(date +%s%N) - start ))
dump > "$WORK/expected.txt"
echo "uninterrupted run: $(( full_ns / 1000000 )) ms"

killed_before_done=0
min_ms=-1
max_ms=0
for ((i = 1; i <= RUNS; i++)); do
  fresh
  delay_ns=$(( ((RANDOM << 30) | (RANDOM << 15) | RANDOM) % (full_ns + 1) ))
  (update > /dev/null 2>&1) &
  pid=$!
  sleep "$(printf '%d.%09d' $((delay_ns / 1000000000)) $((delay_ns % 1000000000)))"
  if kill -KILL "$pid" 2> /dev/null; then killed_before_done=$((killed_before_done + 1)); fi
  wait "$pid" 2> /dev/null || true
  delay_ms=$((delay_ns / 1000000))
  if ((min_ms < 0 || delay_ms < min_ms)); then min_ms=$delay_ms; fi
  if ((delay_ms > max_ms)); then max_ms=$delay_ms; fi

  if ! "$VTBL" check "$EDITION/hintfolio.edb" > "$WORK/check.txt" 2>&1; then
    echo "run $i (killed after $((delay_ns / 1000000)) ms): the check failed" >&2
    cat "$WORK/check.txt" >&2
    exit 1
  fi
  if ! (update > "$WORK/rerun.txt" 2>&1); then
    echo "run $i: the full run afterwards failed" >&2
    cat "$WORK/rerun.txt" >&2
    exit 1
  fi
  dump > "$WORK/after.txt"
  if ! cmp -s "$WORK/expected.txt" "$WORK/after.txt"; then
    echo "run $i (killed after $((delay_ns / 1000000)) ms): the tables differ" >&2
    diff "$WORK/expected.txt" "$WORK/after.txt" | head -20 >&2
    exit 1
  fi
  echo "run $i: killed after $((delay_ns / 1000000)) ms, check and rerun fine"
done

echo "$RUNS runs, kill delays $min_ms-$max_ms ms, $killed_before_done killed before they ended," \
  "all checked and completed"
rm -rf "$WORK"
