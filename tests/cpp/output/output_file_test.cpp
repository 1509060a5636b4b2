#include "output/output_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../test_files.hpp"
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

}  // namespace
}  // namespace tarnuq
