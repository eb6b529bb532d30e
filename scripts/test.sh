#!/usr/bin/env bash
# Installs what is missing, builds wavorbit and runs every test, stage
# after stage (the list below), then prints a table of the stages with
# their results and times.  Each stage runs with a HOME, XDG_RUNTIME_DIR
# and TMPDIR of its own, removed after it; anything new in /tmp or $HOME
# at the end fails the run, named: /tmp is the run's own (see below).
#   bash scripts/test.sh [STAGE...]     only the stages named
# WAVORBIT_SKIP_STAGES="STAGE..." skips those.  Run as root: the package
# stage installs a package, the fresh-root stage mounts and chroots.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

[ "$(id -u)" -eq 0 ] ||
  die "run it as root: sudo bash scripts/test.sh (the package stage installs a package, the fresh-root stage mounts and chroots)"

# The run sees a /tmp of its own, an empty folder in /var/tmp, in a mount
# namespace of its own: what it leaves in /tmp is then its own whoever
# else uses the machine, and the machine's /tmp gets none of it.  It is
# open to all as /tmp is (1777): apt's download user and the tests'
# unprivileged users write there.  A checkout under /tmp stays where it
# is: it is mounted at the same place in the run's /tmp.
if [ -z "${WAVORBIT_OWN_TMP-}" ]; then
  own=$(mktemp -d /var/tmp/wavorbit-tmp-XXXXXX)
  chmod 1777 "$own"
  status=0
  WAVORBIT_OWN_TMP=$own unshare --mount --propagation private sh -c '
    set -e
    top=$(pwd -P)
    case $top in
      /tmp/*)
        mkdir -p "$WAVORBIT_OWN_TMP${top#/tmp}"
        mount --bind "$top" "$WAVORBIT_OWN_TMP${top#/tmp}" ;;
    esac
    mount --rbind "$WAVORBIT_OWN_TMP" /tmp
    cd "$top"
    exec bash scripts/test.sh "$@"' sh "$@" ||
    status=$?
  rm -rf --one-file-system "$own"
  exit $status
fi

# suite NAME CMAKE-ARGS...: the tests built in build-test-NAME, run by ctest.
suite() {
  local dir=build-test-$1
  shift
  build_tree "$dir" -DWAVORBIT_TESTS=ON "$@"
  ctest --test-dir "$dir" --output-on-failure -j2 </dev/null 2>&1 |
    grep --line-buffered -v '^Internal ctest changing into directory'
}
# quietly LOG COMMAND...: COMMAND's output in LOG, its last line shown;
# all of it shown when it fails.
quietly() {
  logged "$@" && tail -n 1 "$1"
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

names=() minutes=() whats=() commands=()
# stage NAME MINUTES WHAT COMMAND...: a stage, about MINUTES long on two cores.
stage() {
  names+=("$1") minutes+=("$2") whats+=("$3")
  shift 3
  commands+=("$(printf '%q ' "$@")")
}
stage format     0 "the C++ files laid out as .clang-format says" bash scripts/check-format.sh
stage plain      3 "the suite in a plain build"              suite plain
stage asan-ubsan 3 "the suite under AddressSanitizer and UndefinedBehaviorSanitizer" suite asan-ubsan -DWAVORBIT_SANITIZE=address,undefined
stage tsan       3 "the suite under ThreadSanitizer"         suite tsan -DWAVORBIT_SANITIZE=thread
stage windows    1 "the exe and its zip under Wine"          bash scripts/test-windows.sh
stage package    1 "the Debian package, installed and removed" bash scripts/test-package.sh
stage fuzz       2 "each fuzz target for 30 s, its output in build-fuzz/fuzz.log" quietly build-fuzz/fuzz.log bash scripts/fuzz.sh 30
stage arm64      2 "the arm64 build, its suite under qemu and its package" bash scripts/test-arm64.sh
stage reproducible 1 "each release file built twice, compared byte for byte" bash scripts/test-reproducible.sh
stage fresh-root 3 "the README's first command on a fresh root of this machine's release" bash scripts/test-fresh.sh
stage debian13   12 "the README's two commands on a fresh Debian 13 root, and the package built here refused there" bash scripts/test-fresh.sh --full trixie

# The stages to run: those named, or all; less those skipped.
wanted=("$@")
for w in "${wanted[@]}"; do
  [[ " ${names[*]} " == *" $w "* ]] || die "no stage $w; the stages: ${names[*]}"
done
runs() {
  [[ " ${WAVORBIT_SKIP_STAGES-} " != *" $1 "* ]] &&
    { [ ${#wanted[@]} -eq 0 ] || [[ " ${wanted[*]} " == *" $1 "* ]]; }
}

# What is there before, to tell what a run left behind.  $HOME deep
# enough for ~/.config/pulse/cookie; the source tree, which may be under
# it, gets its build trees.
leftovers() {
  find /tmp -mindepth 1 -maxdepth 1
  [ -z "${HOME-}" ] || find "$HOME" -mindepth 1 -maxdepth 3 -path "$PWD" -prune -o -print 2>/dev/null || true
}
# new_since LIST: what is there now and not in LIST.
new_since() { comm -13 <(echo "$1") <(leftovers | sort); }
# row STAGE RESULT [SECONDS]: a line of the closing table.
table=()
row() {
  table+=("$(printf '%-12s %-8s' "$1" "$2")${3:+$(printf ' %d min %02d s' $(($3 / 60)) $(($3 % 60)))}")
}

total=0
for i in "${!names[@]}"; do
  ! runs "${names[$i]}" || total=$((total + minutes[i]))
done
echo "wavorbit tests: about $total min on two cores, stage by stage"
# --one-file-system: a root the fresh-root stage failed to unmount keeps
# the machine's /dev and /proc out of reach.
work=
remove_work() { [ -z "$work" ] || rm -rf --one-file-system "$work"; work=; }
trap remove_work EXIT
trap 'exit 130' INT TERM

failed=0 passed=0
started=$SECONDS
bash scripts/install-deps.sh --test --windows --package --fuzz --fresh --format
# After the install: what packages make is the system's (Debian 13's
# systemd makes /root/.ssh as it is installed).
before=$(leftovers | sort)
row packages ready $((SECONDS - started))

for i in "${!names[@]}"; do
  name=${names[$i]}
  if ! runs "$name"; then
    row "$name" skipped
    continue
  fi
  step "$name: ${whats[$i]} (about ${minutes[$i]} min)"
  # No full stop in it: a name with none gets .wav appended.
  work=$(mktemp -d "${TMPDIR:-/tmp}/wavorbit-stage-XXXXXX")
  mkdir -m 700 "$work/home" "$work/run" "$work/tmp"
  started=$SECONDS
  set +e
  (
    set -e
    export HOME=$work/home XDG_RUNTIME_DIR=$work/run TMPDIR=$work/tmp
    eval "${commands[$i]}"
  )
  status=$?
  set -e
  remove_work
  if [ $status -eq 0 ]; then
    result=passed passed=$((passed + 1))
  else
    result=FAILED failed=$((failed + 1))
  fi
  row "$name" "$result" $((SECONDS - started))
done

left=$(new_since "$before")
if [ -n "$left" ]; then
  # What another user's run made and removes a moment later is not ours:
  # what is left behind is still there.
  sleep 2
  left=$(comm -12 <(echo "$left") <(new_since "$before"))
fi
if [ -n "$left" ]; then
  echo "left behind, new since the run started:"
  sed 's/^/  /' <<<"$left"
  row 'left behind' FAILED
  failed=$((failed + 1))
else
  row 'left behind' nothing
fi

echo
printf '%-12s %-8s %s\n' stage result time
printf '%s\n' "${table[@]}"
row 'in all' '' "$SECONDS"
echo "${table[-1]}"
echo "stages: $passed passed, $failed failed"
[ $failed -eq 0 ]
