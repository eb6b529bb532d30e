# What every script in scripts/ and bench/ shares, sourced first:
#   . "$(dirname "$0")/lib.sh"
# It moves to the source tree's top, where all paths below are relative.

cd "$(dirname "${BASH_SOURCE[0]}")/.."
script=$(basename "$0")

# step WHAT: one line before a step that may take a while.
step() { printf '== %s\n' "$*"; }

die() { printf '%s: %s\n' "$script" "$*" >&2; exit 1; }

# as_root COMMAND...: runs COMMAND as root, through sudo for another user.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# logged LOG COMMAND...: runs COMMAND with no standard input and its
# output in LOG; on failure shows LOG's last lines.
logged() {
  local log=$1
  shift
  mkdir -p "$(dirname "$log")"
  "$@" </dev/null >"$log" 2>&1 || {
    local status=$?
    printf -- '-- last lines of %s:\n' "$log" >&2
    tail -n 30 "$log" >&2
    return "$status"
  }
}

# build_tree DIR [CMAKE-ARGS...] [--target TARGET...]: configures the
# build tree DIR from this source tree and builds it (or only TARGETs),
# two jobs (CI's machine has two cores), the output in DIR/configure.log
# and DIR/build.log.
build_tree() {
  local dir=$1 configure=() build=(-j2)
  shift
  while [ $# -ne 0 ]; do
    if [ "$1" = --target ]; then
      build+=("$@")
      break
    fi
    configure+=("$1")
    shift
  done
  logged "$dir/configure.log" cmake -S . -B "$dir" "${configure[@]}" ||
    die "configuring $dir failed (log: $dir/configure.log)"
  logged "$dir/build.log" cmake --build "$dir" "${build[@]}" ||
    die "building $dir failed (log: $dir/build.log)"
}
