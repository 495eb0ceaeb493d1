#!/usr/bin/env bash
# Installs what is missing, builds the viewer (and only what it needs) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs" --target shapeloom
exec ./build/app/shapeloom "$@"
