#!/usr/bin/env bash
# Runs the Metropolis and Wolff benchmark cases next to the yardstick loops of
# ../shared/bench/tight_kernel.cpp (when present), interleaved round by round so both see the
# same machine load, and prints the median ns per trial / per cluster spin and their ratio.
# Usage: bench/compare.sh [build-dir] [rounds]; TARNUQ_YARDSTICK overrides the source path.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build}
rounds=${2:-3}
yardstick_src=${TARNUQ_YARDSTICK:-"$repo/../shared/bench/tight_kernel.cpp"}
bench="$build/bench/tarnuq_bench"
[[ -x $bench ]] || { echo "missing $bench: build first" >&2; exit 1; }
if [[ ! -f $yardstick_src ]]; then
  echo "no yardstick at $yardstick_src; skipping the comparison"
  exit 0
fi
yardstick="$build/tight_kernel"
g++ -O3 -march=native -std=c++17 -pthread "$yardstick_src" -o "$yardstick"

# case name | yardstick arguments
cases=(
  "metropolis/ising/T2.2557|metro ising 32 2.2557 50 200 5 seq"
  "metropolis/ising/T4.5115|metro ising 32 4.5115 50 200 5 seq"
  "metropolis/xy/T0.722|metro heis 32 0.722 50 200 5 seq"
  "metropolis/xy/T1.443|metro heis 32 1.443 50 200 5 seq"
  "metropolis/heis/T0.722|metro heis 32 0.722 50 200 5 seq"
  "metropolis/heis/T1.443|metro heis 32 1.443 50 200 5 seq"
  "wolff/ising/T4.5115|wolff ising 3 32 4.5115 200 2000 5 reuse"
  "wolff/heis/T1.443|wolff heis 3 32 1.443 200 2000 5 reuse"
)

samples=$(mktemp)
trap 'rm -f "$samples" "$samples.json"' EXIT
for ((round = 0; round < rounds; round++)); do
  for entry in "${cases[@]}"; do
    name=${entry%%|*}
    args=${entry#*|}
    "$bench" --benchmark_filter="^${name}\$" --benchmark_repetitions=3 \
      --benchmark_min_time=0.3 --benchmark_format=json >"$samples.json" 2>/dev/null
    python3 - "$name" "$samples.json" >>"$samples" <<'PY'
import json, sys
name, path = sys.argv[1], sys.argv[2]
for b in json.load(open(path))["benchmarks"]:
    if b.get("run_type") != "iteration":
        continue
    value = b.get("ns_per_trial", b.get("ns_per_cluster_spin"))
    print(f"ours\t{name}\t{value * 1e9:.4f}")
PY
    # shellcheck disable=SC2086
    "$yardstick" $args | sed -n 's/.*ns_per_\(trial\|cluster_spin\)=\([0-9.]*\).*/\2/p' |
      while read -r v; do printf 'yard\t%s\t%s\n' "$name" "$v"; done >>"$samples"
  done
done

python3 - "$samples" "${cases[@]}" <<'PY'
import statistics, sys
rows = [line.split("\t") for line in open(sys.argv[1]).read().splitlines()]
names = [c.split("|")[0] for c in sys.argv[2:]]
print(f"{'case':<28}{'ours ns':>10}{'yardstick ns':>14}{'ratio':>8}")
for name in names:
    ours = statistics.median(float(v) for who, n, v in rows if who == "ours" and n == name)
    yard = statistics.median(float(v) for who, n, v in rows if who == "yard" and n == name)
    print(f"{name:<28}{ours:>10.2f}{yard:>14.2f}{ours / yard:>8.2f}")
PY
