#!/usr/bin/env bash
# Cross-builds wavorbit and its tests for arm64 (64-bit ARM Linux: the
# Raspberry Pi 4 and 5 and other boards) and tries them under emulation:
# the whole suite under qemu-user, then wavorbit_X.Y.Z_arm64.deb built,
# linted, installed and run by test/blackbox/package_test.py.
#
# The programs the tests start are arm64 binaries too, so the kernel is
# told to hand such files to qemu (binfmt_misc) for the length of the run:
# the entry is registered here and removed on the way out, however the
# script ends.  Its flags are P (the program sees its own argv[0]) and F
# (qemu is opened once, here), without Debian's O: with O the kernel opens
# the program on the lowest free descriptor, which is 0 when standard
# input is closed, and the program then reads its own file as its input.
#
# The sound servers' arm64 ALSA plugins are not installed but unpacked
# into a folder of their own (scripts/install-deps.sh --arm64), named to
# qemu as the place to look for a file first (QEMU_LD_PREFIX).  The
# package test needs them too: the machine's ALSA configuration
# (/etc/alsa/conf.d) has every program load the PulseAudio plugin's hook,
# which an arm64 machine would have installed for arm64.  The folder holds
# the plugins and their libraries only, none that the package depends on.
#
# Run as root; reads no standard input.  Build directory:
# $WAVORBIT_ARM64_BUILD, or build-arm64 in the source tree.  The suite and
# the package test each print their counts; the last line is "arm64: all
# passed" or "arm64: FAILED: " and what failed, with a non-zero status.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
build=$(realpath -m "${WAVORBIT_ARM64_BUILD:-build-arm64}")
prefix=/usr/local/lib/wavorbit-test/arm64
binfmt=/proc/sys/fs/binfmt_misc
# One entry a run, so that two runs at once leave each other's alone.
entry=wavorbit-test-aarch64-$$
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8

[ "$(id -u)" -eq 0 ] ||
  die "run it as root: it registers qemu with binfmt_misc and installs a package (sudo bash scripts/test-arm64.sh)"
start=$SECONDS

bash scripts/install-deps.sh --arm64 --test --package </dev/null || exit 1
step "cross-building wavorbit and its tests for arm64 (about a minute)"
build_tree "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" -DWAVORBIT_TESTS=ON
case $(file -b "$build/wavorbit") in
  *"ARM aarch64"*) ;;
  *) die "$build/wavorbit is not an arm64 program: $(file -b "$build/wavorbit")" ;;
esac

step "handing arm64 programs to qemu (binfmt_misc entry $entry)"
mounted=no
# The tests' and tools' temporary files, all in one folder removed at the end;
# no full stop in its name, which would keep the tests' names from
# getting .wav.
TMPDIR=$(mktemp -d "${TMPDIR:-/tmp}/wavorbit-arm64-XXXXXX") || die "mktemp failed"
export TMPDIR
clean_up() {
  [ -e "$binfmt/$entry" ] && echo -1 >"$binfmt/$entry"
  if [ $mounted = yes ] && ! compgen -G "$binfmt/wavorbit-test-aarch64-*" >/dev/null; then
    umount "$binfmt"
  fi
  rm -rf "$TMPDIR"
  return 0
}
trap clean_up EXIT
trap 'exit 130' INT TERM
if [ ! -e "$binfmt/register" ]; then
  mount -t binfmt_misc binfmt_misc "$binfmt" || die "cannot mount $binfmt"
  mounted=yes
fi
# Left by runs that were killed outright.
for stale in "$binfmt"/wavorbit-test-aarch64-*; do
  [ -e "$stale" ] && ! kill -0 "${stale##*-}" 2>/dev/null && echo -1 >"$stale"
done
# An ELF file, 64-bit little-endian, executable or shared object, machine
# 183 (AArch64); the P flag needs the interpreter named *-binfmt-P.
magic='\x7f\x45\x4c\x46\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
echo ":$entry:M::$magic:$mask:/usr/libexec/qemu-binfmt/aarch64-binfmt-P:PF" >"$binfmt/register" ||
  die "cannot register $entry"
"$build/wavorbit" -h >/dev/null </dev/null || die "the arm64 wavorbit does not run through binfmt_misc"

failed=()
export QEMU_LD_PREFIX=$prefix
# Tests that cannot hold under qemu-user find it out and skip
# themselves, saying why.
step "the suite under qemu-aarch64 (about a minute)"
WAVORBIT_PIPEWIRE_ALSA_DIR=$prefix \
  ctest --test-dir "$build" --output-on-failure -j2 </dev/null ||
  failed+=(suite)

step "wavorbit_X.Y.Z_arm64.deb"
rm -f "$build"/wavorbit_*.deb
if logged "$build/cpack.log" sh -c 'cd "$1" && cpack -G DEB' _ "$build"; then
  /usr/bin/python3 -B test/blackbox/package_test.py "$build" arm64 </dev/null ||
    failed+=(package)
else
  failed+=("cpack -G DEB")
fi

echo "arm64: $((SECONDS - start)) s"
if [ ${#failed[@]} -ne 0 ]; then
  echo "arm64: FAILED: ${failed[*]}"
  exit 1
fi
echo "arm64: all passed"
