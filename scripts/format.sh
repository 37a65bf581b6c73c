#!/usr/bin/env bash
# Formats the sources with clang-format (the style is .clang-format):
#   scripts/format.sh          rewrite the files in place
#   scripts/format.sh --check  only report, and fail when a file is off
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -co --exclude-standard -- \
  'Navoki.cpp' 'store/*.cpp' 'store/*.h' 'state/*.cpp' 'state/*.h' 'platform/*.cpp' 'platform/*.h' \
  'launcher/*.cpp' 'launcher/*.h' 'editor/*.cpp' 'editor/*.h' 'bookmarks/*.cpp' 'bookmarks/*.h' 'find/*.cpp' 'find/*.h' 'linkcheck/*.cpp' 'linkcheck/*.h' 'merge/*.cpp' 'merge/*.h' 'browsers/*.cpp' 'browsers/*.h' \
  'bench/*.cpp' 'bench/*.h' 'bench/*/*.cpp' 'fuzz/*.cpp' 'fuzz/*.h')
if [[ "${1:-}" == --check ]]; then
  exec clang-format --dry-run -Werror "${files[@]}"
fi
clang-format -i "${files[@]}"
