// Cost of handing work to the run's worker pool, as parallel tempering pays it once per block:
// the driver, itself a worker inside the pool's one job, runs parallel_for over one index per
// replica, back to back, so the other workers are still spinning when the next round comes.
// Arguments: workers, indices, nanoseconds of busy work per index (0: an empty body).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "runner/pool.hpp"

namespace {

// Keeps the thread busy for about `ns` nanoseconds.
void busy_for(int64_t ns) {
  if (ns == 0) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(ns);
  while (std::chrono::steady_clock::now() < until) {
  }
}

void BM_parallel_for(benchmark::State& state) {
  const auto workers = static_cast<uint64_t>(state.range(0));
  const auto indices = static_cast<uint64_t>(state.range(1));
  const int64_t work_ns = state.range(2);
  tarnuq::WorkerPool pool(workers);
  pool.run([&] {
    for (auto _ : state) {
      pool.parallel_for(indices, [&](uint64_t i) {
        busy_for(work_ns);
        benchmark::DoNotOptimize(i);
      });
    }
  });
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_parallel_for)
    ->Name("pool/parallel_for")
    ->ArgNames({"workers", "indices", "work_ns"})
    ->Args({2, 2, 0})
    ->Args({4, 4, 0})
    ->Args({6, 6, 0})
    ->Args({8, 8, 0})
    ->Args({4, 16, 0})
    ->Args({4, 4, 2000})
    ->UseRealTime();

// One job handed to the pool from outside it, as a run does once: the caller sleeps on the
// job's end and a worker is woken (or still spinning) to run it.
void BM_run(benchmark::State& state) {
  tarnuq::WorkerPool pool(static_cast<uint64_t>(state.range(0)));
  for (auto _ : state) pool.run([] {});
}

BENCHMARK(BM_run)->Name("pool/run")->ArgNames({"workers"})->Arg(1)->Arg(8)->UseRealTime();

// A pool's whole life without work, as every run pays it once: start the workers (each sets up
// its per-thread data), stop them, destroy the pool.
void BM_start_stop(benchmark::State& state) {
  const auto workers = static_cast<uint64_t>(state.range(0));
  for (auto _ : state) {
    tarnuq::WorkerPool pool(workers);
    pool.stop();
  }
}

BENCHMARK(BM_start_stop)
    ->Name("pool/start_stop")
    ->ArgNames({"workers"})
    ->Arg(1)
    ->Arg(8)
    ->UseRealTime();

}  // namespace
