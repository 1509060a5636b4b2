#pragma once
// SIGINT ends the process with status 2 while the "ctrl-c" thread waits for it.

namespace tarnuq {

// Starts the "ctrl-c" thread and then installs the SIGINT action, once per process. Failures
// are silent and the next call tries again; while the thread cannot be started, SIGINT keeps
// the action it had.
void install_interrupt_handler() noexcept;

}  // namespace tarnuq

namespace tarnuq::interrupt_detail {

// How the "ctrl-c" thread is started, in this process and in a child forked later: as
// start_detached_thread, returning 0 or an error number. Tests put in a starter that fails.
using ThreadStarter = int (*)(void* (*body)(void*), void* arg);
void set_thread_starter(ThreadStarter starter) noexcept;

}  // namespace tarnuq::interrupt_detail
