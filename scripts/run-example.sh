#!/usr/bin/env bash
# Builds the module and runs one of the example simulations in examples/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target _tarnuq
example=${1:-examples/ising_square.toml}
PYTHONPATH=build /usr/bin/python3 examples/run.py "$example"
