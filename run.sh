#!/usr/bin/env bash
# Installs what is missing, builds Quorix into build/bin and starts it.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORIX_BUILD_TESTS=OFF -DQUORIX_BUILD_BENCH=OFF
cmake --build build
exec ./build/bin/Quorix "$@"
