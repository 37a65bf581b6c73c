#!/usr/bin/env bash
# Configures and builds into build/ (build-sanitize/ with SANITIZE=1).
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build
args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [[ "${SANITIZE:-0}" == 1 ]]; then
  dir=build-sanitize
  args+=(-DNAVOKI_SANITIZE=ON)
fi
cmake -S . -B "$dir" "${args[@]}" >&2
cmake --build "$dir" -j"$(nproc)" >&2
echo "$dir"
