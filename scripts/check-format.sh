#!/usr/bin/env bash
# Checks that every C++ file of the tree keeps the layout .clang-format
# describes, and names those that do not with the change clang-format would
# make.  Mends them in place with --fix.  clang-format 14 (Debian 12) and 19
# (Debian 13) lay the tree out alike.
#   bash scripts/check-format.sh [--fix]
set -euo pipefail
. "$(dirname "$0")/lib.sh"
fix=no
case "${1-}" in
  '') ;;
  --fix) fix=yes ;;
  *) die "usage: bash scripts/check-format.sh [--fix]" ;;
esac
bash scripts/install-deps.sh --format
mapfile -t files < <(git ls-files '*.cpp' '*.h')
[ ${#files[@]} -ne 0 ] || die "no C++ files: not a git checkout?"
if [ $fix = yes ]; then
  clang-format --style=file -i "${files[@]}"
  echo "format: ${#files[@]} files laid out"
  exit 0
fi
unformatted=()
for f in "${files[@]}"; do
  clang-format --style=file "$f" | diff -u --label "$f" --label "$f (clang-format)" "$f" - ||
    unformatted+=("$f")
done
[ ${#unformatted[@]} -eq 0 ] ||
  die "${#unformatted[@]} of ${#files[@]} files are not laid out as .clang-format says: ${unformatted[*]} (bash scripts/check-format.sh --fix mends them)"
echo "format: ${#files[@]} files as .clang-format says"
