#pragma once
// Snapshot archives: .npz (zip) files holding "equil.npy" and "steps.npy".

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lattice/grid.hpp"

namespace tarnuq {

// A six-axis stacked array (count, sublattices, nx, ny, nz, 3) as a view of the snapshot list it
// was made from, which it does not copy: element [i, s, x, y, z, k] is element [s, x, y, z, k]
// of snapshot i. The list must outlive the view.
struct StackedArray {
  std::array<uint64_t, 6> shape{};
  std::span<const SnapshotArray> snapshots;
};

// Checks that every snapshot has the shape of the first and that the element count fits; an
// empty list takes its shape from `shape_hint`, else (0, 0, 0, 0, 3). Throws RunError.
StackedArray stack_snapshots(const std::vector<SnapshotArray>& snapshots,
                             const std::optional<std::array<uint64_t, 5>>& shape_hint);
StackedArray stack_snapshots(std::vector<SnapshotArray>&&,
                             const std::optional<std::array<uint64_t, 5>>&) = delete;

// Writes one archive; members stored (level 0) or deflated (1..9). The members are streamed from
// the lists, so the snapshots are never held twice. Throws RunError.
void write_snapshots(const std::string& path, const std::vector<SnapshotArray>& equil,
                     const std::vector<SnapshotArray>& steps, uint64_t compression_level);

// The folders that create_snapshot_directory made, in the order it made them (parents first).
struct MadeDirectories {
  std::vector<std::string> paths;
  // Removes them again, deepest first, each only while it is empty; forgets them.
  void remove() noexcept;
};

// Creates `directory` with its missing parents; an empty name (the working directory) creates
// nothing. Every folder it makes is added to `made` when given, also when it fails part way.
// Throws RunError "Failed to create snapshot directory: {}" with the OS error as its cause.
void create_snapshot_directory(const std::string& directory, MadeDirectories* made = nullptr);

// "{directory}/T_{T:.4}.npz"; "T_{T:.4}.npz" (the working directory) when `directory` is empty.
std::string snapshot_path(const std::string& directory, double temperature);

// The archive paths of a run, one per temperature in list order. Each is snapshot_path's, except
// that temperatures printing alike share no file: the first in the list keeps the name and each
// later one gets "_1", "_2", ... before ".npz" (T_1.0000.npz, T_1.0000_1.npz, T_1.0000_2.npz).
std::vector<std::string> snapshot_paths(const std::string& directory,
                                        const std::vector<double>& temperatures);

namespace detail {

// The 32-bit limits of the zip container: sizes and offsets from these on are written in
// Zip64 fields and records. Lowered only by tests, to reach the Zip64 paths with small arrays.
struct ArchiveLimits {
  uint64_t size = 0xFFFFFFFF;    // a member whose size or deflate bound reaches this is Zip64
  uint64_t offset = 0xFFFFFFFF;  // local header and central directory offsets
};

void write_snapshots(const std::string& path, const std::vector<SnapshotArray>& equil,
                     const std::vector<SnapshotArray>& steps, uint64_t compression_level,
                     const ArchiveLimits& limits);

}  // namespace detail

}  // namespace tarnuq
