#!/usr/bin/env bash
# Builds the libFuzzer targets with Clang (ASan + UBSan) and runs each for SECONDS seconds on
# a working corpus seeded from fuzz/corpus/<name>/. Inputs that fail are left in
# build-fuzz/artifacts/.
# Usage: scripts/fuzz.sh SECONDS [TARGET...]   (targets: poscar config; default both)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: scripts/fuzz.sh SECONDS [TARGET...]}
shift
targets=("$@")
((${#targets[@]})) || targets=(poscar config)
jobs=${FUZZ_BUILD_JOBS:-4}

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNUQ_FUZZ=ON \
  -DTARNUQ_MODULE=OFF -DTARNUQ_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$jobs" --target "${targets[@]/%/_fuzz}"

mkdir -p build-fuzz/artifacts
status=0
for t in "${targets[@]}"; do
  work=build-fuzz/corpus/$t
  mkdir -p "$work"
  cp -n fuzz/corpus/"$t"/* "$work"/ 2>/dev/null || true
  echo "== ${t}_fuzz for ${seconds}s"
  build-fuzz/fuzz/"${t}"_fuzz "$work" -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 \
    -artifact_prefix=build-fuzz/artifacts/"$t"- -print_final_stats=1 || status=$?
done
exit "$status"
