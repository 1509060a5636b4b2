#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks use.
# Quick when everything is present already: apt-get runs only for what is missing.
set -euo pipefail
packages=(
  build-essential cmake g++ clang libclang-rt-14-dev
  python3 python3-dev python3-numpy python3-pytest
  libtomlplusplus-dev libfmt-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
