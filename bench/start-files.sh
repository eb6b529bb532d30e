#!/usr/bin/env bash
# Compares a commit's wavorbit with the working tree's from the start to
# the prompt and in peak memory while playing, on every kind of file that
# carries a loop (a plain WAV, a WAV with smpl, an AIFF with INST, FLAC,
# Ogg Vorbis and Ogg Opus with loop comments), through a private
# PulseAudio and a private PipeWire, the two builds run in turn; writes
# bench/results/start.md.
#   bash bench/start-files.sh [COMMIT] [RUNS]     (main, 15 by default)
# About 5 minutes on 2 cores.  Not a test.
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
commit=${1:-main}
runs=${2:-15}
rev=$(git rev-parse --short "$commit^{commit}") || die "no commit $commit"

bash scripts/install-deps.sh --bench --test
base=build-bench-start/$rev
step "building $commit ($rev) in $base and the working tree in build-bench-start/work"
rm -rf "$base-src"
mkdir -p "$base-src"
git archive "$rev" | tar -x -C "$base-src"
logged "$base/build.log" sh -c 'cmake -S "$1-src" -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DWAVORBIT_TESTS=OFF && cmake --build "$1" -j2 --target wavorbit' _ "$base" ||
  die "building $commit failed (log: $base/build.log)"
build_tree build-bench-start/work -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWAVORBIT_TESTS=ON \
  --target wavorbit make_loop_file

tree="$(git rev-parse --short HEAD)$(git diff --quiet HEAD || echo ' with changes')"
out=build-bench-start/start.txt
: >"$out"
for route in pulse pipewire; do
  step "$runs runs of each build on each kind through $route"
  /usr/bin/python3 bench/start.py "$base/wavorbit" build-bench-start/work/wavorbit \
    --files build-bench-start/work/make_loop_file --runs "$runs" --route "$route" |
    sed "s|$PWD/||g" | tee -a "$out"
done
{
  echo "# What a start costs"
  echo
  echo "\`bash bench/start-files.sh $commit $runs\` ($rev against the working tree"
  echo "at $tree, $(date -u +%Y-%m-%d)): the time from the start to the prompt and"
  echo "the peak resident memory after half a second of play, the builds run in turn."
  echo
  echo '```'
  cat "$out"
  echo '```'
} >bench/results/start.md
echo "written: bench/results/start.md"
