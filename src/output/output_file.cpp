#include "output/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "run_error.hpp"

namespace tarnuq {

namespace detail {
int (*close_descriptor)(int) = ::close;
}  // namespace detail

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

std::optional<std::string> parent_directory(const std::string& path) {
  std::size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return std::nullopt;  // "/" or "//"
  const std::size_t slash = path.find_last_of('/', end);
  if (slash == std::string::npos) return std::string();
  const std::size_t keep = path.find_last_not_of('/', slash);
  if (keep == std::string::npos) return std::string("/");
  return path.substr(0, keep + 1);
}

namespace {

// Where open(O_CREAT) would create a missing file named by `path`, as a path to stat.
std::string creation_folder(const std::string& path) {
  const std::optional<std::string> parent = parent_directory(path);
  if (!parent) return "/";
  return parent->empty() ? "." : *parent;
}

}  // namespace

void check_open_for_writing(const std::string& path) {
  std::string target = path;
  // A dangling symbolic link is followed to where open(O_CREAT) would create the file.
  for (int links = 0;; ++links) {
    struct stat st {};
    if (!target.empty() && target.back() == '/') {
      // open(O_CREAT) refuses a name with a trailing slash once the folders before it are found,
      // whatever the name is.
      if (::stat(creation_folder(target).c_str(), &st) != 0) throw os_error(errno);
      throw os_error(S_ISDIR(st.st_mode) ? EISDIR : ENOTDIR);
    }
    if (::stat(target.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) throw os_error(EISDIR);
      if (S_ISSOCK(st.st_mode)) throw os_error(ENXIO);
      if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) throw os_error(errno);
      return;
    }
    if (errno != ENOENT) throw os_error(errno);
    if (target.empty()) throw os_error(ENOENT);
    // Missing: a directory on the way (open fails alike) or the last name, which may be a
    // dangling link.
    const std::string parent = creation_folder(target);
    if (::stat(parent.c_str(), &st) != 0) throw os_error(errno);
    if (!S_ISDIR(st.st_mode)) throw os_error(ENOTDIR);
    char link[PATH_MAX];
    const ssize_t length = ::readlink(target.c_str(), link, sizeof link);
    if (length <= 0) {
      if (::faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        throw os_error(errno);
      }
      return;
    }
    if (links == 40) throw os_error(ELOOP);
    const std::string next(link, static_cast<std::size_t>(length));
    if (next.front() == '/' || parent == ".") {
      target = next;
    } else {
      target = parent.back() == '/' ? parent + next : parent + "/" + next;
    }
  }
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

void FileDescriptor::close() {
  const int fd = release();
  if (fd < 0) return;
  // Not retried on EINTR either: the descriptor is gone, and whether the data arrived is unknown.
  if (detail::close_descriptor(fd) != 0) throw os_error(errno);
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
