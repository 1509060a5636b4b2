// placeholder until interrupt handling lands
#include "interrupt.hpp"
namespace tarnuq {
void install_interrupt_handler() {}
}  // namespace tarnuq
