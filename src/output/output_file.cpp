#include "output/output_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "run_error.hpp"

namespace tarnuq {

int open_for_writing(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw os_error(errno);
  if (fd <= STDERR_FILENO) {
    // A standard slot was free: move the file above it and leave the slot closed.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int saved = errno;
    ::close(fd);
    if (moved < 0) throw os_error(saved);
    fd = moved;
  }
  return fd;
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

int FileDescriptor::release() noexcept {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void FileDescriptor::reset() noexcept {
  // close(2) is not retried on EINTR: on Linux the descriptor is gone either way.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::size_t write_some(int fd, const void* data, std::size_t size) {
  if (size == 0) return 0;
  for (;;) {
    const ssize_t n = ::write(fd, data, size);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) throw RunError(kWriteZeroText);
    if (errno != EINTR) throw os_error(errno);
  }
}

void write_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const std::size_t n = write_some(fd, bytes, size);
    bytes += n;
    size -= n;
  }
}

}  // namespace tarnuq
