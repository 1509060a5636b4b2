// Throughput of the snapshot archive writer: 1000 snapshots of a 16^3 Heisenberg lattice
// (about 98 MB of doubles per member), stored and deflated, written to a scratch file.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "output/snapshots.hpp"

namespace {

// One 12288-double array whose values cycle through -0.5, -0.25, 0, 0.25, 0.5, 0.75, 1.0 is copied
// `count` times, so the data repeats and deflate can compress it.
std::vector<tarnuq::SnapshotArray> make_snapshots(size_t count) {
  tarnuq::SnapshotArray one;
  one.shape = {1, 16, 16, 16, 3};
  one.data.resize(16 * 16 * 16 * 3);
  for (size_t i = 0; i < one.data.size(); ++i)
    one.data[i] = static_cast<double>(i % 7) * 0.25 - 0.5;
  return std::vector<tarnuq::SnapshotArray>(count, one);
}

void BM_write_snapshots(benchmark::State& state) {
  const auto snapshots = make_snapshots(static_cast<size_t>(state.range(1)));
  // mkdtemp overwrites the trailing XXXXXX in place, so the template must be a writable array and
  // not a string literal.
  char dir[] = "/tmp/tarnuq_bench_XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    state.SkipWithError("no scratch directory");
    return;
  }
  const std::string path = std::string(dir) + "/T_1.0000.npz";
  const std::vector<tarnuq::SnapshotArray> none;
  for (auto _ : state)
    tarnuq::write_snapshots(path, none, snapshots, static_cast<uint64_t>(state.range(0)));
  // 1000 snapshots of 12288 doubles at 8 bytes each give 98,304,000 bytes;
  // kIsIterationInvariantRate multiplies by the iteration count and divides by time, giving MB per
  // second.
  const double bytes = static_cast<double>(snapshots.size() * snapshots[0].data.size() * 8);
  state.counters["MB_per_s"] =
      benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  // The file is removed first, because rmdir only removes an empty directory.
  unlink(path.c_str());
  rmdir(dir);
}
BENCHMARK(BM_write_snapshots)
    ->Args({0, 1000})
    ->Args({1, 1000})
    ->Args({6, 100})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
