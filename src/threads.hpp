#pragma once
// Plain detached threads, as the run's workers and the "ctrl-c" thread use them.

namespace tarnuq {

// The stack every thread of the module gets.
inline constexpr unsigned long kThreadStackSize = 2 * 1024 * 1024;

// Starts `body(arg)` on a new detached thread with a kThreadStackSize stack. Returns 0, or the
// error number of the failure (the thread then does not exist and `arg` is still the caller's).
int start_detached_thread(void* (*body)(void*), void* arg) noexcept;

}  // namespace tarnuq
