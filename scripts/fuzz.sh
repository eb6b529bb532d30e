#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for SECONDS, starting from the
# committed seed corpus in fuzz/corpus/TARGET.  New inputs go to
# build-fuzz/corpus/TARGET, crashes to build-fuzz/artifacts/.  The play
# target prints libsndfile's refusals of the files it makes up: expected.
#   bash scripts/fuzz.sh SECONDS [TARGET...]     (targets: cmdline play comments)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
[ $# -ne 0 ] || die "usage: bash scripts/fuzz.sh SECONDS [TARGET...]"
seconds=$1
shift
targets=("$@")
[ ${#targets[@]} -ne 0 ] || targets=(cmdline play comments)

bash scripts/install-deps.sh --test --fuzz
# A crash's stack in file names and lines, not bare addresses: the
# symbolizer of the llvm that clang++ comes from (llvm-14 on Debian 12,
# llvm-19 on 13).
llvm_bin=$(dirname "$(readlink -f "$(command -v clang++)")")
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$llvm_bin/llvm-symbolizer}
[ -x "$ASAN_SYMBOLIZER_PATH" ] ||
  die "no symbolizer at $ASAN_SYMBOLIZER_PATH (the llvm package of clang++'s version)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

dir=build-fuzz
step "building the fuzz targets with clang (about a minute)"
build_tree "$dir" -DCMAKE_CXX_COMPILER=clang++ -DWAVORBIT_FUZZ=ON -DWAVORBIT_TESTS=ON \
  -DWAVORBIT_SANITIZE=address,undefined --target "${targets[@]/%/_fuzz}"

failed=()
for t in "${targets[@]}"; do
  mkdir -p "$dir/corpus/$t" "$dir/artifacts"
  step "fuzz $t for ${seconds} s"
  "$dir/${t}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$dir/artifacts/$t-" \
    "$dir/corpus/$t" "fuzz/corpus/$t" </dev/null || failed+=("$t")
done
[ ${#failed[@]} -eq 0 ] || die "FAILED: ${failed[*]} (inputs in $dir/artifacts/)"
echo "fuzz: no findings"
