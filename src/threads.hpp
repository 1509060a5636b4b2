#pragma once
// Plain detached threads, as the run's workers and the "ctrl-c" thread use them, and the setting
// up of a thread's own data before it needs it.

namespace tarnuq {

// The stack every thread of the module gets.
inline constexpr unsigned long kThreadStackSize = 2 * 1024 * 1024;

// Starts `body(arg)` on a new detached thread with a kThreadStackSize stack. Returns 0, or the
// error number of the failure (the thread then does not exist and `arg` is still the caller's).
int start_detached_thread(void* (*body)(void*), void* arg) noexcept;

// Sets up the calling thread's share of the data that the C++ library keeps per thread (the
// exception state that every throw and catch uses), then calls `touch_own` (if any) to set up
// the caller's own thread-local data. The module is loaded at run time, so both live in blocks
// that glibc allocates on a thread's first use of them, and glibc ends the whole process when
// that allocation fails: a thread whose first throw is std::bad_alloc must not be the first to
// use them. Returns false, and touches nothing, unless a reserve of memory far above what the
// setting up needs could be allocated just before. Already set up: only costs the check.
//
// What the check finds free stays free only while nothing else allocates: callers set up one
// thread at a time while the threads that could compete wait.
bool prepare_thread(void (*touch_own)() noexcept) noexcept;

}  // namespace tarnuq
