#!/usr/bin/env bash
# Cross-builds wavorbit.exe and its zip with MinGW-w64 and CPack, then runs
# them under Wine as a black box (test/blackbox/windows_test.py): the
# version resource and manifest as Windows reads them, the zip's contents,
# texts and statuses byte for byte, console failures, the wait for the line
# end, the sound calls as a stand-in WINMM (test/winmm_standin.cpp) sees
# them, paths run from a batch file under cmd, and the looped sound
# reaching a private PulseAudio null sink sample for sample.  Headless,
# needs no standard input, cleans up its own wineserver and sound server.
# Ends with "N passed, N failed".
# Build directory: $WAVORBIT_WINDOWS_BUILD, or build-windows.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
build=$(realpath -m "${WAVORBIT_WINDOWS_BUILD:-build-windows}")

bash scripts/install-deps.sh --windows
step "cross-building wavorbit.exe, its zip, the resource reader and the stand-in WINMM (about a minute)"
build_tree "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake"
[ -f "$build/wavorbit.exe" ] || die "no $build/wavorbit.exe"
logged "$build/cpack.log" sh -c 'cd "$1" && cpack -G ZIP' _ "$build" || die "cpack -G ZIP failed"
logged "$build/version_info.log" x86_64-w64-mingw32-g++ -std=c++17 -O2 -static \
  -o "$build/version_info.exe" test/version_info.cpp -lversion ||
  die "building test/version_info.cpp failed"
mkdir -p "$build/winmm-standin"
logged "$build/winmm-standin.log" x86_64-w64-mingw32-g++ -std=c++17 -O2 -Wall -Wextra -shared -static \
  -o "$build/winmm-standin/winmm.dll" test/winmm_standin.cpp ||
  die "building test/winmm_standin.cpp failed"

exec /usr/bin/python3 -B test/blackbox/windows_test.py "$build" </dev/null
