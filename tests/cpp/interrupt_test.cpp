#include "interrupt.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "child_process.hpp"
#include "logging.hpp"
#include "runner/pool.hpp"
#include "thread_list.hpp"
#include "threads.hpp"

namespace tarnuq {
namespace {

std::atomic<unsigned long> busy_counter{0};

void say(const std::string& text) { (void)!write(1, text.data(), text.size()); }

// SIGINT must end the process with status 2 even while a run's threads are busy: the workers
// of a pool and a plain thread spin forever, and the calling thread waits for the pool.
TEST(interrupt_test, sigint_ends_a_busy_process_with_status_2) {
  const auto started = std::chrono::steady_clock::now();
  const auto child = testing::run_in_child([] {
    std::thread([] {
      for (;;) busy_counter.fetch_add(1, std::memory_order_relaxed);
    }).detach();
    for (int call = 0; call < 3; ++call) install_interrupt_handler();
    // The waiting thread names itself; give it a moment.
    testing::eventually([] { return testing::count_threads("ctrl-c") >= 1; });
    say("ctrl-c threads: " + std::to_string(testing::count_threads("ctrl-c")) + "\n");
    logging_detail::write_stdout("unfinished line");  // held in the line buffer
    std::thread([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      kill(getpid(), SIGINT);
      kill(getpid(), SIGINT);  // a second interrupt must not change the outcome
    }).detach();
    WorkerPool pool(4);
    pool.run([&pool] {
      pool.parallel_for(64, [](uint64_t) {
        for (;;) busy_counter.fetch_add(1, std::memory_order_relaxed);
      });
    });
    std::_Exit(0);  // unreachable unless the interrupt was lost
  });
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(child.timed_out);
  EXPECT_TRUE(child.exited_with(2)) << "status " << child.status << ": " << child.err;
  // One waiting thread for three calls; the buffered text is flushed on the way out.
  EXPECT_EQ("ctrl-c threads: 1\nunfinished line", child.out);
  EXPECT_LT(elapsed, std::chrono::seconds(10));
}

// ---- Processes forked after the set-up ----

// ThreadSanitizer gives up on a child forked from a threaded process: it ignores everything the
// child does from then on, signal handlers included, so an interrupt never reaches the module's
// handler there. The tests that interrupt such a child cannot run under it.
#if defined(__SANITIZE_THREAD__)
#define SKIP_INTERRUPTED_FORKS() GTEST_SKIP() << "no signal handling in a forked child under TSan"
#else
#define SKIP_INTERRUPTED_FORKS() (void)0
#endif

// The thread id of this process's "ctrl-c" thread once it sleeps in its semaphore wait (named,
// and blocked in the futex system call), or 0. A thread that found an interrupt already
// counted never gets there: it ends the process instead.
pid_t waiting_ctrl_c_thread() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  pid_t found = 0;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const std::string base = std::string("/proc/self/task/") + entry->d_name;
    std::string name, syscall_number;
    std::ifstream(base + "/comm") >> name;
    std::ifstream(base + "/syscall") >> syscall_number;
    if (name == "ctrl-c" && syscall_number == std::to_string(SYS_futex)) {
      found = static_cast<pid_t>(std::stol(entry->d_name));
    }
  }
  closedir(tasks);
  return found;
}

// Waits for the waiting thread, then says how many "ctrl-c" threads `who` has.
void report_ctrl_c_threads(const std::string& who) {
  testing::eventually([] { return waiting_ctrl_c_thread() != 0; });
  say(who + " ctrl-c threads: " + std::to_string(testing::count_threads("ctrl-c")) + "\n");
}

// Keeps the calling thread doing nothing for far longer than an interrupt takes to act.
void idle() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string describe(int status) {
  if (WIFEXITED(status)) return "exited with " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

using Ready = std::function<void()>;

// Forks a child that runs `body(ready)`; the body calls `ready()` once it is to be interrupted
// and must not return before an interrupt ends it. Sends SIGINT to the child at that moment,
// reaps it, and says how it ended.
std::string interrupt_forked_child(const std::function<void(const Ready&)>& body) {
  int ready_pipe[2];
  if (pipe(ready_pipe) != 0) std::abort();
  const pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    close(ready_pipe[0]);
    body([fd = ready_pipe[1]] { (void)!write(fd, "r", 1); });
    std::_Exit(0);  // not interrupted
  }
  close(ready_pipe[1]);
  char byte;
  ssize_t n;
  while ((n = read(ready_pipe[0], &byte, 1)) < 0 && errno == EINTR) {
  }
  close(ready_pipe[0]);
  if (n == 1) kill(pid, SIGINT);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return (n == 1 ? "" : "ended before it was ready, ") + describe(status);
}

void idle_child(const Ready& ready) {
  report_ctrl_c_threads("child");
  ready();
  idle();
}

// A run in progress: the pool's workers spin and the child's main thread waits for them.
void busy_child(const Ready& ready) {
  report_ctrl_c_threads("child");
  WorkerPool pool(4);
  pool.run([&] {
    pool.parallel_for(4, [&](uint64_t i) {
      if (i == 0) ready();
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (std::chrono::steady_clock::now() < until) {
        busy_counter.fetch_add(1, std::memory_order_relaxed);
      }
    });
  });
}

// A run at its end: the pool's owner waits in stop() to join a worker that is still busy with a
// job another thread handed over; the interrupt comes once the idle workers are gone.
void stopping_child(const Ready& ready) {
  report_ctrl_c_threads("child");
  const int before = testing::count_threads();
  WorkerPool pool(4);
  std::atomic<bool> running{false};
  std::thread([&] {
    pool.run([&] {
      running = true;
      for (;;) busy_counter.fetch_add(1, std::memory_order_relaxed);
    });
  }).detach();
  while (!running.load()) std::this_thread::yield();
  std::thread([&, before] {
    // Left: the busy worker, the thread waiting for its job and this one.
    testing::eventually([&] { return testing::count_threads() == before + 3; });
    ready();
  }).detach();
  pool.stop();
}

// A host thread that blocks SIGINT for itself: the child's own waiting thread still takes it.
void blocking_child(const Ready& ready) {
  report_ctrl_c_threads("child");
  sigset_t sigint_only;
  sigemptyset(&sigint_only);
  sigaddset(&sigint_only, SIGINT);
  pthread_sigmask(SIG_BLOCK, &sigint_only, nullptr);
  ready();
  idle();
}

// A child that calls the module again, as its next run would, and forks a child of its own.
void forking_child(const Ready& ready) {
  install_interrupt_handler();
  report_ctrl_c_threads("child");
  say("grandchild: " + interrupt_forked_child([](const Ready& grandchild_ready) {
        report_ctrl_c_threads("grandchild");
        grandchild_ready();
        idle();
      }) +
      "\n");
  ready();
  idle();
}

struct ForkCase {
  const char* name;
  void (*child)(const Ready&);
  const char* child_lines;  // what the child says before the parent reports on it
};

void PrintTo(const ForkCase& c, std::ostream* os) { *os << c.name; }

class ForkedChildTest : public ::testing::TestWithParam<ForkCase> {};

// In a child forked after the set-up, an interrupt ends the child with status 2, with or
// without a run in progress, through one waiting thread of its own; the parent keeps its one
// thread and its own Ctrl-C.
TEST_P(ForkedChildTest, sigint_ends_the_child_with_status_2) {
  SKIP_INTERRUPTED_FORKS();
  const ForkCase& c = GetParam();
  const auto parent = testing::run_in_child([&c] {
    for (int call = 0; call < 3; ++call) install_interrupt_handler();
    testing::eventually([] { return waiting_ctrl_c_thread() != 0; });
    say("child: " + interrupt_forked_child(c.child) + "\n");
    say("parent ctrl-c threads: " + std::to_string(testing::count_threads("ctrl-c")) + "\n");
    kill(getpid(), SIGINT);
    idle();
  });
  ASSERT_FALSE(parent.timed_out);
  EXPECT_TRUE(parent.exited_with(2)) << "status " << parent.status << ": " << parent.err;
  EXPECT_EQ(std::string(c.child_lines) + "child: exited with 2\nparent ctrl-c threads: 1\n",
            parent.out);
}

INSTANTIATE_TEST_SUITE_P(
    interrupt_test, ForkedChildTest,
    ::testing::Values(ForkCase{"idle", idle_child, "child ctrl-c threads: 1\n"},
                      ForkCase{"busy", busy_child, "child ctrl-c threads: 1\n"},
                      ForkCase{"stopping", stopping_child, "child ctrl-c threads: 1\n"},
                      ForkCase{"sigint_blocked", blocking_child, "child ctrl-c threads: 1\n"},
                      ForkCase{"forking", forking_child,
                               "child ctrl-c threads: 1\ngrandchild ctrl-c threads: 1\n"
                               "grandchild: exited with 2\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The waiting thread of the parent, held in a signal handler of the test's own until released.
int stalled_pipe[2];
int release_pipe[2];

void stall_here(int) {
  char byte = 's';
  (void)!write(stalled_pipe[1], &byte, 1);
  (void)!read(release_pipe[0], &byte, 1);
}

// An interrupt counted in the parent but not yet taken there belongs to the parent: the child
// forked at that moment starts with none and lives until it is interrupted itself.
TEST(interrupt_test, interrupt_pending_in_the_parent_is_not_inherited) {
  SKIP_INTERRUPTED_FORKS();
  const auto parent = testing::run_in_child([] {
    install_interrupt_handler();
    pid_t waiting = 0;
    testing::eventually([&waiting] { return (waiting = waiting_ctrl_c_thread()) != 0; });
    if (pipe(stalled_pipe) != 0 || pipe(release_pipe) != 0) std::abort();
    struct sigaction stall {};
    stall.sa_handler = stall_here;
    sigemptyset(&stall.sa_mask);
    sigaddset(&stall.sa_mask, SIGINT);
    sigaction(SIGUSR1, &stall, nullptr);
    syscall(SYS_tgkill, getpid(), waiting, SIGUSR1);
    char byte;
    (void)!read(stalled_pipe[0], &byte, 1);
    raise(SIGINT);  // counted on this thread; the waiting thread cannot take it yet
    say("child: " + interrupt_forked_child(idle_child) + "\n");
    (void)!write(release_pipe[1], "g", 1);  // the parent's own interrupt ends it now
    idle();
  });
  ASSERT_FALSE(parent.timed_out);
  EXPECT_TRUE(parent.exited_with(2)) << "status " << parent.status << ": " << parent.err;
  EXPECT_EQ("child ctrl-c threads: 1\nchild: exited with 2\n", parent.out);
}

// ---- No "ctrl-c" thread can be started ----

// The host's own SIGINT actions in these tests: each says which one ran.
void host_action(int) { (void)!write(1, "host action\n", 12); }
void later_host_action(int) { (void)!write(1, "later host action\n", 18); }

void set_sigint_action(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

// Refuses every thread start, as a thread limit would. An interrupt arrives just before each
// refusal, while the set-up is under way (in a forked child: before its fork handler is done).
int interrupted_then_refused(void* (*)(void*), void*) {
  raise(SIGINT);
  return EAGAIN;
}

// Where the "ctrl-c" thread cannot be started, SIGINT keeps the host's action, also for an
// interrupt that comes during the failed attempt; the next call that can start the thread
// installs the module's handling, and an interrupt ends the process with status 2.
TEST(interrupt_test, without_its_thread_sigint_keeps_the_host_action_until_a_call_starts_it) {
  const auto child = testing::run_in_child([] {
    set_sigint_action(host_action);
    interrupt_detail::set_thread_starter(interrupted_then_refused);
    install_interrupt_handler();
    raise(SIGINT);
    say("ctrl-c threads: " + std::to_string(testing::count_threads("ctrl-c")) + "\n");
    interrupt_detail::set_thread_starter(start_detached_thread);
    install_interrupt_handler();
    report_ctrl_c_threads("next call");
    kill(getpid(), SIGINT);
    idle();
  });
  ASSERT_FALSE(child.timed_out);
  EXPECT_TRUE(child.exited_with(2)) << "status " << child.status << ": " << child.err;
  EXPECT_EQ("host action\nhost action\nctrl-c threads: 0\nnext call ctrl-c threads: 1\n",
            child.out);
}

struct FallbackCase {
  const char* name;
  void (*after_set_up)(int);  // an action the host installs once the module's is in place
  const char* child_lines;    // what the child's two interrupts without a thread run
};

void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

class ChildWithoutThreadTest : public ::testing::TestWithParam<FallbackCase> {};

// A child forked after the set-up that cannot start its own "ctrl-c" thread gets back the action
// SIGINT had before the module's (an interrupt sent during the fork included), unless the host
// has replaced the module's action since; its next call that can start the thread installs
// the module's handling. The parent keeps its thread and its Ctrl-C.
TEST_P(ChildWithoutThreadTest, sigint_runs_the_host_action_until_a_call_starts_it) {
  SKIP_INTERRUPTED_FORKS();
  const FallbackCase& c = GetParam();
  const auto parent = testing::run_in_child([&c] {
    set_sigint_action(host_action);
    install_interrupt_handler();
    testing::eventually([] { return waiting_ctrl_c_thread() != 0; });
    if (c.after_set_up != nullptr) set_sigint_action(c.after_set_up);
    interrupt_detail::set_thread_starter(interrupted_then_refused);
    say("child: " + interrupt_forked_child([](const Ready& ready) {
          raise(SIGINT);
          say("child ctrl-c threads: " + std::to_string(testing::count_threads("ctrl-c")) + "\n");
          interrupt_detail::set_thread_starter(start_detached_thread);
          install_interrupt_handler();
          report_ctrl_c_threads("child's next call");
          ready();
          idle();
        }) +
        "\n");
    say("parent ctrl-c threads: " + std::to_string(testing::count_threads("ctrl-c")) + "\n");
    if (c.after_set_up == nullptr) {
      kill(getpid(), SIGINT);
      idle();
    }
  });
  ASSERT_FALSE(parent.timed_out);
  EXPECT_TRUE(parent.exited_with(c.after_set_up == nullptr ? 2 : 0))
      << "status " << parent.status << ": " << parent.err;
  EXPECT_EQ(std::string(c.child_lines) +
                "child ctrl-c threads: 0\nchild's next call ctrl-c threads: 1\n"
                "child: exited with 2\nparent ctrl-c threads: 1\n",
            parent.out);
}

INSTANTIATE_TEST_SUITE_P(interrupt_test, ChildWithoutThreadTest,
                         ::testing::Values(FallbackCase{"action_before_the_modules", nullptr,
                                                        "host action\nhost action\n"},
                                           FallbackCase{"action_installed_later", later_host_action,
                                                        "later host action\nlater host action\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A fork waits for the line being written and hands the child the stdout handle released and
// empty: text the parent had not finished stays the parent's, and the child can write at once.
TEST(interrupt_test, child_gets_the_stdout_handle_released_and_empty) {
  const auto parent = testing::run_in_child([] {
    install_interrupt_handler();
    logging_detail::write_stdout("parent's unfinished line");
    pid_t pid = fork();
    if (pid == 0) {
      logging_detail::write_stdout("child's line\n");
      std::_Exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    logging_detail::write_stdout(", finished\n");

    // Another thread writes without a pause while the process forks again and again.
    const int saved_stdout = dup(1);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    std::atomic<bool> stop{false};
    std::thread writer([&stop] {
      const std::string line = std::string(4096, 'x') + "\n";
      while (!stop.load(std::memory_order_relaxed)) logging_detail::write_stdout(line);
    });
    int children_that_wrote = 0;
    for (int i = 0; i < 20; ++i) {
      pid = fork();
      if (pid == 0) {
        alarm(5);  // a child stuck on an inherited lock is ended by SIGALRM
        logging_detail::write_stdout("child\n");
        std::_Exit(0);
      }
      waitpid(pid, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) break;
      ++children_that_wrote;
    }
    stop.store(true, std::memory_order_relaxed);
    writer.join();
    dup2(saved_stdout, 1);
    say("children that wrote: " + std::to_string(children_that_wrote) + "\n");
  });
  ASSERT_FALSE(parent.timed_out);
  EXPECT_TRUE(parent.exited_with(0)) << "status " << parent.status << ": " << parent.err;
  EXPECT_EQ("child's line\nparent's unfinished line, finished\nchildren that wrote: 20\n",
            parent.out);
}

}  // namespace
}  // namespace tarnuq
