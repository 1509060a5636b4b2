#pragma once
// Plain threads, as the run's workers (joined) and the "ctrl-c" thread (detached) use them, and
// the setting up of a thread's own data before it needs it.

#include <pthread.h>
#include <sys/types.h>

#include <chrono>

namespace tarnuq {

// The stack every thread of the module gets.
inline constexpr unsigned long kThreadStackSize = 2 * 1024 * 1024;

// Starts `body(arg)` on a new detached thread with a kThreadStackSize stack. Returns 0, or the
// error number of the failure (the thread then does not exist and `arg` is still the caller's).
int start_detached_thread(void* (*body)(void*), void* arg) noexcept;

// As start_detached_thread, for a thread that is to be joined: on success `*thread` is its
// handle, for pthread_join and then wait_until_released.
int start_joinable_thread(void* (*body)(void*), void* arg, pthread_t* thread) noexcept;

// The kernel's id of the calling thread.
pid_t current_thread_id() noexcept;

// Waits until the kernel has released a thread of this process that has ended and been joined,
// known by its kernel id `tid`: only then has the thread left the user's count of processes
// (RLIMIT_NPROC) and the process's list of threads. pthread_join returns earlier, as soon as the
// kernel has cleared the thread's id in its exit, so a thread started straight after a join may
// still fail for a limit that the joined one no longer needs. Polls the id, yielding between
// polls and sleeping briefly once the wait grows longer; true once the id is gone, false when
// `deadline` comes first (an id that a later thread of the process took over is never gone).
bool wait_until_released(pid_t tid, std::chrono::steady_clock::time_point deadline) noexcept;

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
