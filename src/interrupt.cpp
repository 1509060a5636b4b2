#include "interrupt.hpp"

#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "logging.hpp"
#include "threads.hpp"

namespace tarnuq {
namespace {

// Set once the action is installed with the thread waiting; cleared again only in a child
// forked later whose own thread cannot be started.
std::atomic<bool> sigint_handler_installed{false};
// Serialises set-up attempts, and is held across every fork once the fork handlers exist.
std::mutex setup_lock;
// Counts interrupts the ctrl-c thread has not taken yet. Never destroyed.
sem_t sigint_semaphore;

// Guarded by setup_lock:
// - the fork handlers are registered at most once per process;
// - this process's ctrl-c thread is running (a forked child starts without one);
// - the SIGINT action in force before the module installed its own;
// - the forking thread's signal mask, kept from before a fork until after it;
// - how the ctrl-c thread is started.
bool fork_handlers_registered = false;
bool waiting_thread_running = false;
struct sigaction action_before_ours {};
sigset_t mask_before_fork;
interrupt_detail::ThreadStarter thread_starter = start_detached_thread;

// The signal mask a child's ctrl-c thread takes on: the one its creator had before the fork.
// Written once in the child before its thread starts.
sigset_t child_thread_mask;

// Runs on whatever thread receives SIGINT: only async-signal-safe work here. The action is in
// force only while this process's ctrl-c thread runs, so every count is taken.
void on_sigint(int) {
  const int saved_errno = errno;
  sem_post(&sigint_semaphore);
  errno = saved_errno;
}

// Body of the "ctrl-c" thread: waits for the first interrupt, then ends the process. It never
// touches the interpreter. Nothing on its way allocates or throws, so it needs no per-thread
// data set up (see prepare_thread) and ends the process as it should also when memory is out.
// `mask`, when given, is the signal mask it takes on first.
void* wait_for_sigint(void* mask) {
  if (mask != nullptr) pthread_sigmask(SIG_SETMASK, static_cast<const sigset_t*>(mask), nullptr);
  pthread_setname_np(pthread_self(), "ctrl-c");
  while (sem_wait(&sigint_semaphore) == -1) {
  }
  // The run's worker threads are still sweeping: running static destructors now (as exit()
  // does) would tear down the thread pool and the process-wide state under them. Flush what
  // the process has buffered (our stdout handle, the C streams) and leave at once.
  logging::flush_for_exit();
  std::fflush(nullptr);
  _exit(2);
}

// A forked child has only the thread that called fork: the ctrl-c thread stays behind in the
// parent, while the SIGINT action, the installed flag and the semaphore are copied. These
// handlers give the child a waiting thread of its own, so that an interrupt ends it as it ends
// the parent, also when the child never calls the module again; a child that cannot start one
// gets back the action SIGINT had before the module's.
//
// Before the fork, the forking thread takes the set-up lock and the logger's stdout handle, so
// that the child never inherits either half changed, and blocks SIGINT, so that an interrupt
// sent to the child before its waiting thread or its restored action is in place stays pending
// rather than being lost.
void before_fork() noexcept {
  setup_lock.lock();
  sigset_t sigint_only;
  sigemptyset(&sigint_only);
  sigaddset(&sigint_only, SIGINT);
  pthread_sigmask(SIG_BLOCK, &sigint_only, &mask_before_fork);
  logging::lock_for_fork();
}

void after_fork_in_parent() noexcept {
  logging::unlock_after_fork_in_parent();
  pthread_sigmask(SIG_SETMASK, &mask_before_fork, nullptr);
  setup_lock.unlock();
}

// Strictly, POSIX allows only async-signal-safe calls in the child of a threaded process, and
// pthread_create is not one. glibc, which the module is built for, makes it sound: its fork
// resets its own locks (malloc, stdio, the loader, the thread-stack cache) in the child before
// the child handlers run, and CPython's own after-fork code relies on as much. Starting the
// thread here, and not at the child's next call, is what lets an idle child end on Ctrl-C.
// Everything else here (sem_init, sigaction, pthread_sigmask) is a plain system call or store.
void after_fork_in_child() noexcept {
  logging::reset_after_fork_in_child();
  waiting_thread_running = false;
  if (sigint_handler_installed.load(std::memory_order_relaxed)) {
    // A count copied from the parent is the parent's interrupt, not yet taken there: the
    // child starts from zero. Re-initialising also drops the waiter count of the parent's
    // ctrl-c thread, which was copied into the semaphore but has no thread behind it here.
    sem_init(&sigint_semaphore, 0, 0);
    child_thread_mask = mask_before_fork;
    if (thread_starter(wait_for_sigint, &child_thread_mask) == 0) {
      waiting_thread_running = true;
    } else {
      // No thread would take a count: SIGINT gets back its earlier action (the host's), unless
      // something has replaced the module's action since. The child's next call tries again.
      struct sigaction current {};
      if (sigaction(SIGINT, nullptr, &current) == 0 && current.sa_handler == on_sigint) {
        sigaction(SIGINT, &action_before_ours, nullptr);
      }
      sigint_handler_installed.store(false, std::memory_order_relaxed);
    }
  }
  // An interrupt that reached the child since the fork is delivered now: onto the fresh count,
  // or to the restored action.
  pthread_sigmask(SIG_SETMASK, &mask_before_fork, nullptr);
  setup_lock.unlock();
}

// One attempt of the whole set-up; false when the fork handlers, the thread or the action
// could not be put in place. Called with setup_lock held. The action comes last, so that it is
// never in force without a thread to take its counts: until then SIGINT keeps its action.
bool try_install() {
  // Once per process, and before the thread and the action: a child forked once the action
  // is in force must get the handlers. Until an attempt succeeds they change nothing in it.
  if (!fork_handlers_registered) {
    if (pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child) != 0) return false;
    fork_handlers_registered = true;
  }

  // A thread started by an earlier attempt whose action failed waits on: not a second one.
  if (!waiting_thread_running) {
    sem_init(&sigint_semaphore, 0, 0);
    if (thread_starter(wait_for_sigint, nullptr) != 0) return false;
    waiting_thread_running = true;
  }

  struct sigaction action {};
  action.sa_handler = on_sigint;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  struct sigaction before {};
  if (sigaction(SIGINT, &action, &before) != 0) return false;
  action_before_ours = before;
  return true;
}

}  // namespace

void install_interrupt_handler() noexcept {
  if (sigint_handler_installed.load(std::memory_order_acquire)) return;
  try {
    std::lock_guard guard(setup_lock);
    if (sigint_handler_installed.load(std::memory_order_relaxed)) return;
    // A failed attempt leaves the flag clear; the next call starts over.
    if (try_install()) sigint_handler_installed.store(true, std::memory_order_release);
  } catch (const std::system_error&) {
    // The lock could not be taken: counts as a failed attempt, silently.
  }
}

namespace interrupt_detail {

void set_thread_starter(ThreadStarter starter) noexcept {
  try {
    std::lock_guard guard(setup_lock);
    thread_starter = starter;
  } catch (const std::system_error&) {
  }
}

}  // namespace interrupt_detail
}  // namespace tarnuq
