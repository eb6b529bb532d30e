#!/usr/bin/env bash
# Runs the whole test suite many times under load, in a plain and a
# ThreadSanitizer build, and names every test that ever failed.  A test that
# depends on timing fails here sooner or later; run this before every change
# that touches tests or timing.  Not part of CI, which runs the suite once.
#   bash scripts/flake-check.sh [PLAIN_RUNS] [TSAN_RUNS] [BUSY_LOOPS]  (10, 5, 1)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
plain_runs=${1:-10}
tsan_runs=${2:-5}
busy_loops=${3:-1}
bash scripts/install-deps.sh --test

# As scripts/test.sh runs the suite.
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

step "building the suite plainly and under ThreadSanitizer (about 4 min)"
build_tree build-flake-plain -DWAVORBIT_TESTS=ON
build_tree build-flake-tsan -DWAVORBIT_TESTS=ON -DWAVORBIT_SANITIZE=thread

# Busy processes, each on a core for the whole run: the load a shared
# machine or a parallel build puts beside the tests.
busy_pids=()
stop_busy() {
  local pid
  for pid in "${busy_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  busy_pids=()
}
trap stop_busy EXIT
trap 'exit 130' INT TERM
for ((i = 0; i < busy_loops; i++)); do
  bash -c 'while :; do :; done' &
  busy_pids+=($!)
done

failed_tests=()
summary=()
repeat() {  # repeat NAME DIR RUNS
  local name=$1 dir=$2 runs=$3 log=$2/flake-check.log
  step "$name: up to $runs runs of every test, beside $busy_loops busy loop(s)"
  local status=0
  ctest --test-dir "$dir" -j2 --repeat until-fail:"$runs" --output-on-failure \
    </dev/null 2>&1 | grep --line-buffered -v '^Internal ctest changing into directory' |
    tee "$log" || status=$?
  # ctest ends with the tests that failed, one a line, after a heading:
  #   The following tests FAILED:
  #            12 - Suite.Name (Failed)
  local names
  names=$(awk '/^The following tests FAILED:/ { listing = 1; next }
               listing && $2 == "-" { print $3 }' "$log" | sort -u)
  if [ "$status" -ne 0 ] || [ -n "$names" ]; then
    summary+=("$name: FAILED")
    while read -r t; do
      [ -n "$t" ] && failed_tests+=("$name: $t")
    done <<<"$names"
    [ -n "$names" ] || failed_tests+=("$name: ctest status $status, no test named")
  else
    summary+=("$name: every test passed $runs runs")
  fi
}

repeat plain build-flake-plain "$plain_runs"
repeat tsan build-flake-tsan "$tsan_runs"
stop_busy

step "flake check"
printf '%s\n' "${summary[@]}"
if [ ${#failed_tests[@]} -ne 0 ]; then
  echo "tests that failed:"
  printf '  %s\n' "${failed_tests[@]}"
  exit 1
fi
echo "no test failed"
