#pragma once
// Parses a TOML text and turns it into a Config with every default filled in.

#include <string_view>

#include "config/config.hpp"

namespace tarnuq {

// Throws RunError whose message is the TOML report ("TOML parse error at line {}, column {}",
// the offending line with a marker, the message, the key path) for syntax, type, missing-key
// and value errors.
Config load_config(std::string_view text);

}  // namespace tarnuq
