#!/bin/sh
# Fails, listing what differs, when a C or C++ source is not as clang-format
# (.clang-format: Google style, 100 columns) writes it.
#   scripts/check-format.sh        check
#   scripts/check-format.sh -i     rewrite the sources in place
set -eu
cd "$(dirname "$0")/.."
files=$(git ls-files '*.cpp' '*.h' '*.c')
if [ "${1:-}" = "-i" ]; then
  # shellcheck disable=SC2086
  exec clang-format -i $files
fi
# shellcheck disable=SC2086
clang-format --dry-run --Werror $files
echo "check-format.sh: $(echo $files | wc -w) sources as clang-format writes them"
