#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
# Line tables only: with full debug info the tree takes over 4 GB, more than a test machine's
# disk may have free; backtraces still name file and line. The benchmarks are only built here,
# to check that they compile: their own code unoptimised (the engine they measure keeps its flags).
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DSHAPELOOM_BENCH_OPTIMIZE=OFF "$@"
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
