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

std::atomic<bool> sigint_handler_installed{false};
std::mutex setup_lock;
// Counts interrupts the ctrl-c thread has not taken yet. Never destroyed.
sem_t sigint_semaphore;

// Runs on whatever thread receives SIGINT: only async-signal-safe work here.
void on_sigint(int) {
  const int saved_errno = errno;
  sem_post(&sigint_semaphore);
  errno = saved_errno;
}

// Body of the "ctrl-c" thread: waits for the first interrupt, then ends the process. It never
// touches the interpreter.
void* wait_for_sigint(void*) {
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

// One attempt of the whole set-up; false when the action or the thread could not be put in
// place. Called with setup_lock held.
bool try_install() {
  sem_init(&sigint_semaphore, 0, 0);

  struct sigaction action {};
  action.sa_handler = on_sigint;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (sigaction(SIGINT, &action, nullptr) != 0) return false;

  return start_detached_thread(wait_for_sigint, nullptr) == 0;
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

}  // namespace tarnuq
