// placeholder until the logger lands
#include "logging.hpp"
namespace tarnuq::logging {
void init_logging() {}
bool enabled(Level) { return false; }
void emit(Level, std::string_view, std::string_view) {}
void flush_for_exit() {}
}  // namespace tarnuq::logging
