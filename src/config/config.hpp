#pragma once
// The configuration of one run: one record per TOML table, one field per key, fields in
// key order. Built once per run by the loader, completed by validation and coupling
// resolution, read-only afterwards.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/enums.hpp"

namespace tarnuq {

struct Grid {
  std::array<uint64_t, 3> dimensions{};  // nx, ny, nz
  uint64_t sublattices = 0;
  std::vector<double> spin_magnitudes;
  std::array<bool, 3> periodic_boundary{};
};

struct Simulation {
  InitialState initial_state = InitialState::Random;
  Model model = Model::Ising;
  uint64_t equilibration_steps = 0;
  uint64_t measurement_steps = 0;
  std::vector<double> temperatures;  // K; ranges are appended here by validation
  std::vector<TemperatureRange> temperature_range;
  uint64_t num_threads = 0;
  uint64_t pt_interval = 0;  // 0: independent temperatures
  Algorithm algorithm = Algorithm::Metropolis;
  double boltzmann_constant = 8.617333262145e-05;  // eV/K
};

using Vec3 = std::array<double, 3>;
using Cell = std::array<Vec3, 3>;  // lattice vectors as rows

struct StructureConf {
  std::optional<std::string> file;
  std::optional<std::string> format;
  std::optional<Cell> cell;
  std::optional<std::vector<Vec3>> positions;
  std::optional<double> tolerance;
  std::optional<std::vector<uint64_t>> magnetic_indices;
};

struct Output {
  std::string savefile = "result.txt";
  bool energy = false;
  bool heat_capacity = false;
  bool magnetization = false;
  bool susceptibility = false;
  bool magnetization_abs = false;
  bool susceptibility_abs = false;
  bool group_magnetization = false;
  bool group_susceptibility = false;
  bool group_magnetization_abs = false;
  bool group_susceptibility_abs = false;
  std::vector<std::vector<uint64_t>> group;
  uint64_t stats_interval = 1;
  bool progress_bar = true;
  uint64_t progress_log_interval = 0;
};

struct Snapshots {
  uint64_t equilibration_interval = 0;
  uint64_t measurement_interval = 0;
  uint64_t compression_level = 0;
  std::string save_directory = "snapshots";
};

struct Exchange {
  std::optional<uint64_t> from_sublattice;
  std::optional<uint64_t> to_sublattice;
  std::optional<std::vector<std::array<int64_t, 3>>> offsets;
  std::optional<uint64_t> neighbor_order;
  std::optional<std::array<double, 2>> distance_range;
  double strength = 0.0;  // J, eV
};

struct Anisotropy {
  std::vector<Vec3> axis;
  std::vector<double> strength;  // K, eV
};

// One resolved, directed exchange bond: sites of `from_sublattice` get the site of
// `to_sublattice` in the cell displaced by `offset` as a neighbour.
struct Coupling {
  uint64_t from_sublattice = 0;
  uint64_t to_sublattice = 0;
  std::array<int64_t, 3> offset{};
  double strength = 0.0;  // J, eV
};

// Single-ion anisotropy of one sublattice: unit axis and K in eV.
struct IonAnisotropy {
  Vec3 axis{0.0, 0.0, 1.0};
  double strength = 0.0;
};

struct Config {
  Grid grid;
  Simulation simulation;
  std::optional<StructureConf> structure;
  Output output;
  std::optional<Snapshots> snapshots;
  std::vector<Exchange> exchange;
  std::optional<Anisotropy> anisotropy;

  // Derived by the run entry from `exchange` and `anisotropy`; empty after loading.
  std::vector<Coupling> couplings;
  std::vector<IonAnisotropy> ion_anisotropy;
};

}  // namespace tarnuq
