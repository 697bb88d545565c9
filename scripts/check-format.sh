#!/usr/bin/env bash
# Fails when a tracked C++ source differs from .clang-format; with --fix, formats them instead.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
mapfile -t sources < <(git ls-files '*.cpp' '*.h' '*.hpp' '*.cc')
if [ "${1:-}" = "--fix" ]; then
  clang-format-14 -i "${sources[@]}"
else
  clang-format-14 --dry-run --Werror "${sources[@]}"
  echo "format: ${#sources[@]} sources match .clang-format"
fi
