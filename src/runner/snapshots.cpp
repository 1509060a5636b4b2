// placeholder until the archive writer lands
#include "runner/snapshots.hpp"
#include "run_error.hpp"
#include "text.hpp"
namespace tarnuq {
StackedArray stack_snapshots(const std::vector<SnapshotArray>&,
                             const std::optional<std::array<uint64_t, 5>>&) { return {}; }
void write_snapshots(const std::string&, const std::vector<SnapshotArray>&,
                     const std::vector<SnapshotArray>&, uint64_t) {
  throw RunError("snapshot archives not built yet");
}
void create_snapshot_directory(const std::string&) {}
// The temperature gets four fractional digits, e.g. d = "out", t = 2.5 gives "out/T_2.5000.npz",
// so temperatures equal to four places share one path.
std::string snapshot_path(const std::string& d, double t) { return d + "/T_" + text::fixed(t, 4) + ".npz"; }
}  // namespace tarnuq
