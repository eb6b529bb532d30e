#!/usr/bin/env bash
# Checks that the release files are the same bytes from any two builds of
# one commit: wavorbit_X.Y.Z_amd64.deb, wavorbit_X.Y.Z_arm64.deb and
# wavorbit-X.Y.Z-win64.zip are each built twice, as RELEASING.md
# says, from two copies of the commit in two folders.  First the
# tree of `git archive` (no history: its files carry the commit's time),
# built inside it by root with umask 022; then, later, a clone of root's
# under a longer path, built in a folder beside it by the user nobody
# with umask 077 in another time zone.  For each file: the two are the
# same bytes; every file in it bears the commit's time; and neither it
# nor the binaries built name the folders they were built in.  Where two
# differ and diffoscope is installed, its report says how.
#
#   bash scripts/test-reproducible.sh [COMMIT]      (default HEAD)
#
# Run as root (it installs what the builds need); reads no standard input;
# builds under a temporary folder in /var/tmp it removes.  Prints each
# file's sha256 from both builds and ends with "N passed, N failed".
set -uo pipefail
. "$(dirname "$0")/lib.sh"
root=$PWD
export LC_ALL=C.UTF-8

passed=0
failed=0
check() {  # check NAME COMMAND...: one result line
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    printf 'ok    %s\n' "$name"
  else
    failed=$((failed + 1))
    printf 'FAIL  %s\n' "$name"
  fi
}
commit=$(git -C "$root" rev-parse --verify -q "${1:-HEAD}^{commit}") || die "no commit ${1:-HEAD}"
epoch=$(git -C "$root" log -1 --format=%ct "$commit")
version=$(git -C "$root" show "$commit:CMakeLists.txt" |
  sed -n 's/^project(wavorbit VERSION \([0-9.]*\).*/\1/p')
[ -n "$version" ] || die "no version in $commit's CMakeLists.txt"
[ "$(id -u)" -eq 0 ] || die "must run as root (it installs what the builds need)"
start=$SECONDS

bash scripts/install-deps.sh --package --windows --arm64 </dev/null || exit 1

# Under /var/tmp, which the user nobody can reach whatever TMPDIR is (a
# test run's is root's alone); removed at the end.
tmp=$(mktemp -d /var/tmp/wavorbit-repro-XXXXXX) || die "mktemp failed"
trap 'rm -rf "$tmp"' EXIT
trap 'exit 130' INT TERM
chmod 755 "$tmp"

# build SRC OUT: the three release files of the tree SRC, each in a build
# folder of its own in OUT, as RELEASING.md makes them.
build() {
  local src=$1 out=$2 dir
  for kind in amd64 arm64 win64; do
    dir=$out/build-$kind
    local args=(-DCMAKE_BUILD_TYPE=Release -DWAVORBIT_TESTS=OFF) generator=DEB
    case $kind in
      arm64) args+=(-DCMAKE_TOOLCHAIN_FILE="$src/cmake/aarch64-linux-gnu.cmake") ;;
      win64) args+=(-DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake")
        generator=ZIP ;;
    esac
    logged "$dir.log" cmake -S "$src" -B "$dir" "${args[@]}" &&
      logged "$dir.log" cmake --build "$dir" -j2 &&
      logged "$dir.log" sh -c 'cd "$1" && cpack -G "$2"' _ "$dir" "$generator" ||
      { echo "building $kind in $src failed"; return 1; }
  done
}

first=$tmp/1/wavorbit-$version
second=$tmp/second/a-longer-folder-name/wavorbit
second_out=$tmp/second/builds
step "first build: git archive of $commit in $first, by root, umask 022"
(umask 022 &&
  mkdir -p "$first" &&
  git -C "$root" archive "$commit" | tar -x -C "$first" &&
  build "$first" "$first") || die "the first build failed"
step "second build: a clone of $commit in $second, by nobody in $second_out, umask 077, TZ=Pacific/Auckland"
# A copy of the objects, not a link to them: the user nobody may not reach
# the checkout the run comes from (a private folder, say).
(umask 022 &&
  git clone -q --no-hardlinks --no-checkout "$root" "$second" &&
  git -C "$second" checkout -q --detach "$commit" &&
  mkdir -p "$second_out" "$tmp/home" && chown nobody "$second_out" "$tmp/home") ||
  die "cannot clone $commit into $second"
setpriv --reuid=nobody --regid=nogroup --clear-groups \
  env HOME="$tmp/home" TZ=Pacific/Auckland bash -c \
  "umask 077 && $(declare -f logged build) && build \"\$1\" \"\$2\"" _ "$second" "$second_out" ||
  die "the second build failed"

files=("build-amd64/wavorbit_${version}_amd64.deb" "build-arm64/wavorbit_${version}_arm64.deb"
       "build-win64/wavorbit-$version-win64.zip")
binaries=(build-amd64/wavorbit build-arm64/wavorbit build-win64/wavorbit.exe)

same() {  # same A B
  cmp -s "$1" "$2" && return 0
  if command -v diffoscope >/dev/null; then
    diffoscope --text - "$1" "$2" 2>&1 | head -n 60
  else
    cmp "$1" "$2"
  fi
  return 1
}
unpack() {  # unpack PACKAGE FOLDER: its files, with their times
  mkdir -p "$2"
  case $1 in
    *.deb) dpkg-deb -x "$1" "$2" && dpkg-deb -e "$1" "$2/DEBIAN" ;;
    *.zip) (cd "$2" && cmake -E tar xf "$1") ;;
  esac
}
stamped() {  # stamped FOLDER: every file under it bears the commit's time
  local other
  other=$(find "$1" -type f -printf '%T@ %P\n' |
    awk -v t="$epoch" '$1 + 0 != t' | head -n 5)
  [ -z "$other" ] || { printf '  not at %s: %s\n' "$epoch" "$other"; return 1; }
}
untraced() {  # untraced PATH...: none of them holds a name of the build folders
  local found
  found=$(grep -rlaF "$tmp" "$@")
  [ -z "$found" ] || { printf '  names %s: %s\n' "$tmp" "$found"; return 1; }
}

step "comparing"
for i in "${!files[@]}"; do
  a=$first/${files[$i]}
  b=$second_out/${files[$i]}
  name=$(basename "$a")
  sha256sum "$a" "$b" | sed "s|$tmp/||"
  check "$name: the same bytes from both builds" same "$a" "$b"
  unpack "$a" "$tmp/unpacked-1/$name" && unpack "$b" "$tmp/unpacked-2/$name" ||
    die "cannot unpack $name"
  check "$name: every file in it bears the commit's time" stamped "$tmp/unpacked-2/$name"
  check "$name and the binaries built name neither build's folders" untraced \
    "$tmp/unpacked-1/$name" "$tmp/unpacked-2/$name" \
    "$first/${binaries[$i]}" "$second_out/${binaries[$i]}"
done

echo "reproducible: $((SECONDS - start)) s"
echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
