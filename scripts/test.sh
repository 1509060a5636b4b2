#!/usr/bin/env bash
# Builds everything and runs every test: the optimised build (C++ units and the Python module
# tests), the C++ units again under AddressSanitizer and UBSan and under ThreadSanitizer, then
# 30 seconds of each fuzz target (Clang, libFuzzer) on the configuration loader and the structure
# reader. TARNUQ_JOBS sets the number of parallel build and test jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=${TARNUQ_JOBS:-$(nproc)}

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTARNUQ_SANITIZE=ON -DTARNUQ_MODULE=OFF \
  -DTARNUQ_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs" --target tarnuq_tests
ctest --test-dir build-asan --output-on-failure -j"$jobs" -L unit

# Any report of a data race or a lock-order problem fails the test that made it.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNUQ_TSAN=ON -DTARNUQ_MODULE=OFF \
  -DTARNUQ_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$jobs" --target tarnuq_tests
ctest --test-dir build-tsan --output-on-failure -j"$jobs" -L unit

FUZZ_BUILD_JOBS=$jobs bash scripts/fuzz.sh 30
