#include "output/output_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <vector>

#include "../child_process.hpp"
#include "../test_files.hpp"
#include "failing_close.hpp"
#include "run_error.hpp"

namespace tarnuq {
namespace {

// With the standard descriptors closed, open(2) would hand one of them out; the file must
// land above 2 and the low slots stay closed. Runs in a child so the test runner keeps its
// own streams.
TEST(output_file_test, never_takes_a_standard_descriptor) {
  testing::TempDir dir;
  const std::string path = dir.file("out.txt");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(0);
    ::close(1);
    ::close(2);
    int code = 0;
    try {
      const int fd = open_for_writing(path);
      if (fd <= 2) code = 10 + fd;
      if (::fcntl(0, F_GETFD) != -1 || ::fcntl(1, F_GETFD) != -1 || ::fcntl(2, F_GETFD) != -1)
        code = 20;
      if ((::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) code = 21;
      write_all(fd, "abc", 3);
    } catch (...) {
      code = 30;
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ("abc", testing::read_file(path));
}

TEST(output_file_test, open_and_write_errors_carry_the_os_text) {
  testing::TempDir dir;
  EXPECT_THROW(
      {
        try {
          open_for_writing(dir.file("missing/x"));
        } catch (const RunError& e) {
          EXPECT_STREQ("No such file or directory (os error 2)", e.what());
          throw;
        }
      },
      RunError);
  EXPECT_THROW(
      {
        try {
          open_for_writing(dir.path().string());
        } catch (const RunError& e) {
          EXPECT_STREQ("Is a directory (os error 21)", e.what());
          throw;
        }
      },
      RunError);
  FileDescriptor closed_fd(open_for_writing(dir.file("x")));
  const int raw = closed_fd.get();
  closed_fd.reset();
  EXPECT_EQ(-1, closed_fd.get());
  try {
    write_all(raw, "x", 1);
    FAIL() << "expected RunError";
  } catch (const RunError& e) {
    EXPECT_STREQ("Bad file descriptor (os error 9)", e.what());
  }
}

// Everything under `root`: each entry's path and kind, a regular file's bytes and modification
// time, a link's target; so a check that creates, truncates or touches anything shows.
std::string tree_state(const std::filesystem::path& root) {
  std::string state;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(
           root, std::filesystem::directory_options::skip_permission_denied)) {
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    state += fmt::format("{} {:o} {} {}.{}", entry.path().string(), st.st_mode, st.st_size,
                         st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode)) state += " " + testing::read_file(entry.path().string());
    if (S_ISLNK(st.st_mode)) state += " -> " + std::filesystem::read_symlink(entry.path()).string();
    state += "\n";
  }
  return state;
}

// "" when `f` returns, else the text of its RunError.
template <class F>
std::string outcome(F f) {
  try {
    f();
    return "";
  } catch (const RunError& e) {
    return e.message();
  }
}

// A listening-less Unix socket bound at `path`; its descriptor, or -1.
int bind_socket(const std::string& path) {
  const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (sock < 0 || path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(sock);
    return -1;
  }
  return sock;
}

// The check before a run tells what the open at its end will meet, and leaves everything as it
// was. Each case is set up afresh, checked, then really opened, and both outcomes compared.
TEST(output_file_test, check_open_for_writing_predicts_the_open_and_changes_nothing) {
  const struct {
    std::string path;  // relative to the fixture; absolute when it starts with '/'
    std::string expected;
  } cases[] = {
      {"existing", ""},
      {"new.txt", ""},
      {"missing/x", "No such file or directory (os error 2)"},
      {"existing/x", "Not a directory (os error 20)"},
      {"existing/", "Is a directory (os error 21)"},  // a trailing slash, whatever the name
      {"existing/x/", "Not a directory (os error 20)"},
      {"missing/x/", "No such file or directory (os error 2)"},
      {"sub", "Is a directory (os error 21)"},
      {"sub/", "Is a directory (os error 21)"},
      {"new/", "Is a directory (os error 21)"},
      {"link-to-file", ""},
      {"dangling-here", ""},  // open creates the link's target
      {"dangling-away", "No such file or directory (os error 2)"},
      {"sub/up-to-file", ""},   // "../existing", resolved from the link's own folder
      {"sub/up-dangling", ""},  // "../up-new.txt"
      {"sub/up-dangling-away", "No such file or directory (os error 2)"},  // "../missing/x"
      {"dangling-absolute", ""},
      {"loop-a", "Too many levels of symbolic links (os error 40)"},
      {"link-to-dir-slash", "Is a directory (os error 21)"},   // "sub/": the slash of the text
      {"link-to-file-slash", "Is a directory (os error 21)"},  // "existing/"
      {"link-to-dir", "Is a directory (os error 21)"},
      {"link-to-dir/x", ""},
      {"link-to-file/x", "Not a directory (os error 20)"},
      {".", "Is a directory (os error 21)"},
      {"sub/..", "Is a directory (os error 21)"},
      {"existing/.", "Not a directory (os error 20)"},
      {"sub/../existing", ""},
      {"chain-0", ""},  // 40 links: as many as one lookup follows
      {"self/chain-0", "Too many levels of symbolic links (os error 40)"},  // 41, counted together
      {"self/chain-1", ""},
      {"deep-link/../inner", "Is a directory (os error 21)"},  // ".." of sub/inner is sub
      {std::string(300, 'n'), "File name too long (os error 36)"},
      {"socket", "No such device or address (os error 6)"},
      {"/dev/null", ""},
      {"", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    testing::TempDir dir;
    const auto at = [&](const std::string& name) { return dir.file(name); };
    testing::write_file(at("existing"), "keep");
    std::filesystem::create_directory(at("sub"));
    std::filesystem::create_symlink("existing", at("link-to-file"));
    std::filesystem::create_symlink("made-by-open.txt", at("dangling-here"));
    std::filesystem::create_symlink("missing/x", at("dangling-away"));
    std::filesystem::create_symlink("../existing", at("sub/up-to-file"));
    std::filesystem::create_symlink("../up-new.txt", at("sub/up-dangling"));
    std::filesystem::create_symlink("../missing/x", at("sub/up-dangling-away"));
    std::filesystem::create_symlink(at("absolute.txt"), at("dangling-absolute"));
    std::filesystem::create_symlink("loop-b", at("loop-a"));
    std::filesystem::create_symlink("loop-a", at("loop-b"));
    std::filesystem::create_symlink("sub/", at("link-to-dir-slash"));
    std::filesystem::create_symlink("existing/", at("link-to-file-slash"));
    std::filesystem::create_symlink("sub", at("link-to-dir"));
    std::filesystem::create_symlink(".", at("self"));
    std::filesystem::create_directory(at("sub/inner"));
    std::filesystem::create_symlink("sub/inner", at("deep-link"));
    for (int i = 0; i < 39; ++i) {
      std::filesystem::create_symlink(fmt::format("chain-{}", i + 1),
                                      at(fmt::format("chain-{}", i)));
    }
    std::filesystem::create_symlink("chain-end.txt", at("chain-39"));
    const int sock = bind_socket(at("socket"));
    ASSERT_GE(sock, 0);

    const std::string path = c.path.empty() || c.path[0] == '/' ? c.path : at(c.path);
    const std::string before = tree_state(dir.path());
    EXPECT_EQ(c.expected, outcome([&] { check_open_for_writing(path); }));
    EXPECT_EQ(before, tree_state(dir.path()));
    EXPECT_EQ(c.expected, outcome([&] { FileDescriptor(open_for_writing(path)); }));
    ::close(sock);
  }
}

// Permission errors, which root never meets: the checks and opens run in a child that has given
// up root (or in this process when it has none), and report their outcomes through a pipe.
TEST(output_file_test, check_open_for_writing_predicts_permission_errors) {
  testing::TempDir dir;
  const auto at = [&](const std::string& name) { return dir.file(name); };
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  testing::write_file(at("read-only"), "keep");
  std::filesystem::create_directory(at("read-only-dir"));
  testing::write_file(at("read-only-dir/writable"), "keep");
  std::filesystem::create_symlink("new.txt", at("read-only-dir/dangling"));
  std::filesystem::create_directory(at("closed-dir"));
  using std::filesystem::perms;
  std::filesystem::permissions(at("read-only"),
                               perms::owner_read | perms::group_read | perms::others_read);
  std::filesystem::permissions(at("read-only-dir/writable"), perms::all);
  std::filesystem::permissions(at("read-only-dir"), perms::all & ~perms::owner_write &
                                                        ~perms::group_write & ~perms::others_write);
  std::filesystem::permissions(at("closed-dir"), perms::none);
  struct Reopen {  // lets the fixture be removed however the test ends
    std::string a, b;
    ~Reopen() {
      std::error_code ignored;
      std::filesystem::permissions(a, perms::all, ignored);
      std::filesystem::permissions(b, perms::all, ignored);
    }
  } reopen{at("read-only-dir"), at("closed-dir")};
  const struct {
    std::string name;
    std::string expected;
  } cases[] = {
      {"read-only", "Permission denied (os error 13)"},
      {"read-only-dir/new.txt", "Permission denied (os error 13)"},
      {"read-only-dir/dangling", "Permission denied (os error 13)"},
      {"read-only-dir/writable", ""},  // an existing file needs no write access to its folder
      {"closed-dir/x", "Permission denied (os error 13)"},
  };
  int fds[2];
  ASSERT_EQ(0, ::pipe(fds));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    std::string report;
    try {
      for (const auto& c : cases) {
        const std::string before = tree_state(dir.path());
        report += outcome([&] { check_open_for_writing(at(c.name)); }) + "|";
        report += (before == tree_state(dir.path()) ? "unchanged" : "changed") + std::string("|");
        report += outcome([&] { FileDescriptor(open_for_writing(at(c.name))); }) + "\n";
      }
    } catch (const std::exception& e) {
      report += std::string("exception: ") + e.what();
    }
    write_all(fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string report;
  char chunk[512];
  for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;) report.append(chunk, n);
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::string expected;
  for (const auto& c : cases) expected += c.expected + "|unchanged|" + c.expected + "\n";
  EXPECT_EQ(expected, report);
}

// Names longer than one joined string could hold: the check walks from directory descriptors as
// the kernel does, so a link's text counts on its own, and a name is refused only from the
// length at which open refuses it.
TEST(output_file_test, check_open_for_writing_takes_every_path_open_takes) {
  testing::TempDir dir;
  std::string folder = dir.path().string();
  for (int i = 0; i < 14; ++i) {
    folder += "/" + std::string(200, 'f');
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0777));
  }
  ASSERT_EQ(0, ::mkdir((folder + "/plain").c_str(), 0777));
  std::string dots;
  for (int i = 0; i < 700; ++i) dots += "./";
  ASSERT_EQ(0, ::symlink((dots + "target").c_str(), (folder + "/lnk").c_str()));
  ASSERT_EQ(0, ::symlink((dots + "plain/").c_str(), (folder + "/lnk-slash").c_str()));
  ASSERT_GT(folder.size() + dots.size(), std::size_t{PATH_MAX});

  // Up to PATH_MAX - 1 bytes a name is taken, from PATH_MAX on refused.
  const std::string base = dir.path().string() + "/";
  std::string longest = base;
  while (longest.size() < PATH_MAX - 2) longest += "./";
  longest.resize(PATH_MAX - 2, '/');
  longest += "x";
  ASSERT_EQ(std::size_t{PATH_MAX - 1}, longest.size());
  const std::string too_long = "/" + longest;  // "//..." names the same file

  const struct {
    std::string path;
    std::string expected;
  } cases[] = {
      {folder + "/lnk", ""},
      {folder + "/lnk-slash", "Is a directory (os error 21)"},
      {longest, ""},
      {too_long, "File name too long (os error 36)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.size());
    const std::string before = tree_state(dir.path());
    EXPECT_EQ(c.expected, outcome([&] { check_open_for_writing(c.path); }));
    EXPECT_EQ(before, tree_state(dir.path()));
    EXPECT_EQ(c.expected, outcome([&] { FileDescriptor(open_for_writing(c.path)); }));
  }
  EXPECT_TRUE(std::filesystem::exists(folder + "/target"));
}

// What only root can set up: read-only, nosymfollow and nodev mounts (in a mount namespace of a
// child's own), entries of another owner in a sticky world-writable folder (refused or not as
// the machine's fs.protected_* settings say, so there the check must only agree with open),
// append-only and immutable files, and a removed working directory. For every path the child
// checks, then opens, and reports the pairs that differ; parts the machine cannot set up are
// reported as skipped.
TEST(output_file_test, check_open_for_writing_agrees_with_open_on_mounts_owners_and_attributes) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  testing::TempDir dir;
  const auto at = [&](const std::string& name) { return dir.file(name); };
  const auto result = testing::run_in_child([&] {
    std::string report;
    const auto compare = [&](const std::string& path, const char* expected) {
      const std::string checked = outcome([&] { check_open_for_writing(path); });
      const std::string opened = outcome([&] { FileDescriptor(open_for_writing(path)); });
      if (checked != opened || (expected != nullptr && opened != expected)) {
        report += fmt::format("{}: check [{}] open [{}] expected [{}]\n", path, checked, opened,
                              expected != nullptr ? expected : "as open");
      }
    };
    const std::string ro = at("ro");
    const std::string nosym = at("nosym");
    const std::string nodev = at("nodev");
    for (const std::string& d : {ro, nosym, nodev}) std::filesystem::create_directory(d);
    testing::write_file(ro + "/file", "keep");
    std::filesystem::create_symlink("file", ro + "/link");
    testing::write_file(nosym + "/file", "keep");
    std::filesystem::create_symlink("file", nosym + "/link");
    std::filesystem::create_symlink(".", nosym + "/self");
    ::mknod((ro + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3));
    ::mknod((nodev + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3));
    const auto bind = [](const std::string& d, unsigned long flags) {
      return ::mount(d.c_str(), d.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
             ::mount(nullptr, d.c_str(), nullptr, MS_REMOUNT | MS_BIND | flags, nullptr) == 0;
    };
    if (::unshare(CLONE_NEWNS) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 && bind(ro, MS_RDONLY) &&
        bind(nosym, MS_NOSYMFOLLOW) && bind(nodev, MS_NODEV)) {
      compare(ro + "/file", "Read-only file system (os error 30)");
      compare(ro + "/link", "Read-only file system (os error 30)");
      compare(ro + "/new", "Read-only file system (os error 30)");
      compare(ro + "/null", "");  // a device is not written through the mount
      compare(nosym + "/link", "Too many levels of symbolic links (os error 40)");
      compare(nosym + "/self/new", "Too many levels of symbolic links (os error 40)");
      compare(nosym + "/new", "");
      compare(nodev + "/null", "Permission denied (os error 13)");
    } else {
      report += "skipped: mounts\n";
    }

    const std::string sticky = at("sticky");
    std::filesystem::create_directory(sticky);
    ::chmod(sticky.c_str(), 01777);
    testing::write_file(sticky + "/file", "keep");
    testing::write_file(sticky + "/mine", "keep");
    ::mknod((sticky + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3));
    std::filesystem::create_symlink("mine", sticky + "/link");
    const int sock = bind_socket(sticky + "/socket");
    for (const char* name : {"file", "null", "link", "socket"}) {
      ::lchown((sticky + "/" + name).c_str(), 65534, 65534);
    }
    compare(sticky + "/file", nullptr);  // fs.protected_regular
    compare(sticky + "/mine", "");
    compare(sticky + "/link", nullptr);  // fs.protected_symlinks
    compare(sticky + "/null", "Permission denied (os error 13)");
    compare(sticky + "/socket", sock >= 0 ? "Permission denied (os error 13)" : nullptr);

    const auto set_flags = [](const std::string& path, int flags) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      const bool done = fd >= 0 && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
      if (fd >= 0) ::close(fd);
      return done;
    };
    testing::write_file(at("append-only"), "keep");
    testing::write_file(at("immutable"), "keep");
    if (set_flags(at("append-only"), FS_APPEND_FL) && set_flags(at("immutable"), FS_IMMUTABLE_FL)) {
      compare(at("append-only"), "Operation not permitted (os error 1)");
      compare(at("immutable"), "Operation not permitted (os error 1)");
      set_flags(at("append-only"), 0);
      set_flags(at("immutable"), 0);
    } else {
      report += "skipped: file attributes\n";
    }

    const std::string removed = at("removed");
    std::filesystem::create_directory(removed);
    if (::chdir(removed.c_str()) == 0 && ::rmdir(removed.c_str()) == 0) {
      compare("new", "No such file or directory (os error 2)");
      compare("../new", "");
      compare(".", "Is a directory (os error 21)");
    }
    write_all(STDOUT_FILENO, report.data(), report.size());
  });
  ASSERT_TRUE(result.exited_with(0)) << result.status << result.err;
  std::string mismatches;
  for (std::size_t begin = 0, end; begin < result.out.size(); begin = end + 1) {
    end = result.out.find('\n', begin);
    const std::string line = result.out.substr(begin, end - begin);
    if (line.starts_with("skipped: ")) {
      std::cout << line << "\n";
    } else {
      mismatches += line + "\n";
    }
  }
  EXPECT_EQ("", mismatches);
}

// A FIFO is never opened by the check, so a reader waiting on it still gets the first opening,
// and a FIFO without a reader does not block the check.
TEST(output_file_test, check_open_for_writing_leaves_a_fifo_alone) {
  testing::TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0666));
  check_open_for_writing(fifo);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  check_open_for_writing(fifo);
  char byte;
  EXPECT_EQ(0, ::read(reader, &byte, 1)) << "no writer has ever opened the FIFO";
  EXPECT_EQ(0, ::fcntl(reader, F_GETFL) & O_ACCMODE);
  ::close(reader);
}

TEST(output_file_test, failed_close_reports_the_os_error_and_releases_the_descriptor) {
  testing::TempDir dir;
  FileDescriptor file(open_for_writing(dir.file("x")));
  const int raw = file.get();
  {
    testing::FailingClose failing(EIO);
    EXPECT_EQ("Input/output error (os error 5)", outcome([&] { file.close(); }));
    EXPECT_EQ(std::vector<int>{raw}, failing.closed());
  }
  EXPECT_EQ(-1, file.get());
  EXPECT_EQ("", outcome([&] { file.close(); })) << "closing twice closes nothing";
}

}  // namespace
}  // namespace tarnuq
