#!/usr/bin/env bash
# Configures and builds into build/ (build-sanitize/ with SANITIZE=1).
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build
args=(-G Ninja -DCMAKE_BUILD_TYPE=Release)
if [[ "${SANITIZE:-0}" == 1 ]]; then
  # Light optimisation and line tables keep the sanitizer build quick and its
  # reports readable. The fuzz targets carry their own sanitizers and are
  # already replayed by the plain build.
  dir=build-sanitize
  args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1"
        -DNAVOKI_SANITIZE=ON -DNAVOKI_FUZZ=OFF)
fi
cmake -S . -B "$dir" "${args[@]}" >&2
cmake --build "$dir" -j"$(nproc)" >&2
echo "$dir"
