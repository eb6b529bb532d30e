#!/usr/bin/env bash
# Builds wavorbit's Debian package and tries it on this machine
# (test/blackbox/package_test.py): lints the manual page, checks the
# install target and the package's contents, dependencies, copyright file
# and changelog, runs lintian on it, installs the package with dpkg, runs
# the installed program, renders its manual page, removes the package and
# checks nothing is left.  Ends with "N passed, N failed".
#
# Run as root on a Debian machine: it installs and removes the package
# "wavorbit" (one already installed is replaced, then removed).  Reads no
# standard input.  Build directory: $WAVORBIT_PACKAGE_BUILD, or
# build-package.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
build=$(realpath -m "${WAVORBIT_PACKAGE_BUILD:-build-package}")
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8

[ "$(id -u)" -eq 0 ] || die "run it as root: it installs a package (sudo bash scripts/test-package.sh)"

bash scripts/install-deps.sh --package
step "building wavorbit and its package (about a minute)"
build_tree "$build" -DCMAKE_BUILD_TYPE=Release -DWAVORBIT_TESTS=OFF
rm -f "$build"/wavorbit_*.deb
logged "$build/cpack.log" sh -c 'cd "$1" && cpack -G DEB' _ "$build" || die "cpack -G DEB failed"

exec /usr/bin/python3 -B test/blackbox/package_test.py "$build" </dev/null
