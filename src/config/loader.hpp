#pragma once
// Parses a TOML text and turns it into a Config with every default filled in.

#include <string_view>
#include <vector>

#include "config/config.hpp"

namespace tarnuq {

// Throws RunError whose message is the TOML report ("TOML parse error at line {}, column {}",
// the offending line with a marker, the message, the key path) for syntax, type, missing-key
// and value errors.
Config load_config(std::string_view text);

// The keys of one table, in the order the loader declares them.
struct TableKeys {
  std::string_view table;  // "" for the root; "simulation.temperature_range" for its elements
  std::vector<std::string_view> keys;
};

// Every key the loader reads, taken from the very field tables it reads them with: the root
// table, each section, and the elements of `temperature_range`. docs/configuration.md lists
// the same keys; a test holds the two together.
std::vector<TableKeys> loader_keys();

}  // namespace tarnuq
