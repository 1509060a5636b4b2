#pragma once
// SIGINT ends the process with exit status 2 once the handler is installed.

namespace tarnuq {

// Installs the SIGINT action and the "ctrl-c" thread once per process; failures are silent
// and the next call tries again.
void install_interrupt_handler() noexcept;

}  // namespace tarnuq
