#pragma once
// Standard error on a pseudo-terminal, for tests of what the progress bars draw.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>

namespace tarnuq::testing {

// Points standard error at a fresh pseudo-terminal of the given width (output post-processing
// off, so the bytes read back are the bytes written) and collects what is drawn there.
class PtyStderr {
 public:
  explicit PtyStderr(unsigned short columns) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master_, 0);
    EXPECT_EQ(0, grantpt(master_));
    EXPECT_EQ(0, unlockpt(master_));
    const int slave = open(ptsname(master_), O_RDWR | O_NOCTTY);
    EXPECT_GE(slave, 0);
    termios mode{};
    tcgetattr(slave, &mode);
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(slave, TCSANOW, &mode);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    ioctl(slave, TIOCSWINSZ, &size);
    saved_ = dup(STDERR_FILENO);
    dup2(slave, STDERR_FILENO);
    close(slave);
    reader_ = std::thread([this] {
      char buffer[4096];
      for (;;) {
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once every writer is gone and the data is drained
        std::lock_guard lock(mutex_);
        output_.append(buffer, static_cast<size_t>(n));
      }
    });
  }
  ~PtyStderr() { finish(); }

  // Restores standard error and returns everything written to the terminal.
  std::string finish() {
    if (saved_ >= 0) {
      dup2(saved_, STDERR_FILENO);
      close(saved_);
      saved_ = -1;
      reader_.join();
      close(master_);
    }
    std::lock_guard lock(mutex_);
    return output_;
  }

 private:
  int master_ = -1;
  int saved_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::string output_;
};

}  // namespace tarnuq::testing
