#pragma once
// Makes the close of every output file fail, as a file system that reports a lost write only at
// close (NFS) does: the descriptor is really closed, then the close reports `errnum`.

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "output/output_file.hpp"

namespace tarnuq::testing {

class FailingClose {
 public:
  explicit FailingClose(int errnum) {
    errnum_ = errnum;
    closed_.clear();
    detail::close_descriptor = &fail;
  }
  FailingClose(const FailingClose&) = delete;
  FailingClose& operator=(const FailingClose&) = delete;
  ~FailingClose() { detail::close_descriptor = ::close; }

  // The descriptors closed through the failing close, in order.
  const std::vector<int>& closed() const { return closed_; }

 private:
  static int fail(int fd) {
    closed_.push_back(fd);
    ::close(fd);
    errno = errnum_;
    return -1;
  }
  static inline int errnum_ = 0;
  static inline std::vector<int> closed_;
};

}  // namespace tarnuq::testing
