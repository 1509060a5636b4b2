#include "output/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string_view>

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

namespace {

// The symbolic links one lookup follows at most before it fails with ELOOP.
constexpr int kMaxLinks = 40;
// A mount whose symbolic links are not followed (statvfs's f_flag; older headers lack it).
#ifdef ST_NOSYMFOLLOW
constexpr unsigned long kNoSymFollow = ST_NOSYMFOLLOW;
#else
constexpr unsigned long kNoSymFollow = 0x2000;
#endif

[[noreturn]] void fail(int error) { throw os_error(error); }

// A value of fs.protected_regular, fs.protected_fifos or fs.protected_symlinks; 0 when it cannot
// be read.
int protection_level(const char* name) {
  const std::string path = std::string("/proc/sys/fs/") + name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char digit = '0';
  const ssize_t n = ::read(fd, &digit, 1);
  ::close(fd);
  return n == 1 && digit >= '0' && digit <= '9' ? digit - '0' : 0;
}

// The next name of a path and what follows it.
struct Component {
  std::string_view name;
  bool last = false;            // no name follows
  bool trailing_slash = false;  // the last name is followed by '/'
};

// Splits off the first name of `rest` (leading slashes skipped) and advances `rest` past it.
Component next_component(std::string_view& rest) {
  const std::size_t begin = rest.find_first_not_of('/');
  rest.remove_prefix(std::min(begin, rest.size()));
  const std::size_t end = std::min(rest.find('/'), rest.size());
  Component c;
  c.name = rest.substr(0, end);
  rest.remove_prefix(end);
  const std::size_t more = rest.find_first_not_of('/');
  c.last = more == std::string_view::npos;
  c.trailing_slash = c.last && !rest.empty();
  if (c.last) rest = {};
  return c;
}

// Follows a path name by name, from directory descriptors, as the kernel's lookup for
// open(O_WRONLY | O_CREAT | O_TRUNC) does, and fails with the error number that open would
// meet. Directories are held as O_PATH descriptors and the other entries only looked at
// (fstatat, readlinkat, faccessat), so nothing is opened for reading or writing, created or
// changed, and no joined path string is ever longer than one name.
class OpenCheck {
 public:
  void check(const std::string& path) {
    // open(2) reads the name up to its first NUL.
    const std::string_view name(path.c_str());
    if (name.empty()) fail(ENOENT);
    if (name.size() >= PATH_MAX) fail(ENAMETOOLONG);
    last_lookups(name);
  }

 private:
  // The directory the walk stands in: the working directory or an O_PATH descriptor.
  int dir() const { return owned_.get() >= 0 ? owned_.get() : AT_FDCWD; }

  struct stat dir_stat() const {
    struct stat st {};
    if (::fstatat(dir(), "", &st, AT_EMPTY_PATH) != 0) fail(errno);
    return st;
  }

  unsigned long dir_mount_flags() const {
    struct statvfs vfs {};
    const int result = owned_.get() >= 0 ? ::fstatvfs(owned_.get(), &vfs) : ::statvfs(".", &vfs);
    if (result != 0) fail(errno);
    return vfs.f_flag;
  }

  void enter(int fd) { owned_ = FileDescriptor(fd); }

  // Where a path starts: the root for an absolute one, else where the walk stands.
  void start(std::string_view path) {
    if (path.front() != '/') return;
    const int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail(errno);
    enter(fd);
  }

  // The text of the symbolic link `name` in the current directory, counted against the limit.
  // `last_link` is the link's own status when it is the last name of a lookup.
  std::string follow(std::string_view name, const struct stat* last_link = nullptr) {
    if (links_++ >= kMaxLinks) fail(ELOOP);
    if (last_link != nullptr) check_follow_last(*last_link);
    if ((dir_mount_flags() & kNoSymFollow) != 0) fail(ELOOP);
    const std::string entry(name);
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlinkat(dir(), entry.c_str(), target.data(), target.size());
    if (length < 0) fail(errno);
    target.resize(static_cast<std::size_t>(length));
    return target;
  }

  // Walks every name of `path`, links followed wherever they stand; the walk ends in a
  // directory, as every name before the last one of a lookup must.
  void walk_directory(std::string_view path) {
    start(path);
    while (!path.empty()) {
      const Component c = next_component(path);
      if (!c.name.empty()) step(c.name);
    }
  }

  // One name that is not the last: a directory to enter or a link to one.
  void step(std::string_view name) {
    const std::string entry(name);
    struct stat st {};
    if (::fstatat(dir(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) fail(errno);
    if (S_ISLNK(st.st_mode)) return walk_directory(follow(name));
    if (!S_ISDIR(st.st_mode)) fail(ENOTDIR);
    const int fd = ::openat(dir(), entry.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) fail(errno);
    enter(fd);
  }

  // A whole path to open: the names before its last one walked, then the last one looked up
  // as open(O_CREAT) does. A link found there is followed the same way.
  void last_lookups(std::string_view path) {
    start(path);
    Component c;
    while (!path.empty()) {
      c = next_component(path);
      if (c.last) break;
      step(c.name);
    }
    if (c.name.empty()) fail(EISDIR);  // the root itself
    struct stat st {};
    // "." and ".." name a directory; a name with a trailing slash is refused, whatever it names.
    // Either once the directory of the last name may be searched.
    if (c.name == "." || c.name == ".." || c.trailing_slash) {
      if (::fstatat(dir(), ".", &st, 0) != 0) fail(errno);
      fail(EISDIR);
    }
    const std::string entry(c.name);
    if (::fstatat(dir(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) fail(errno);
      return check_create();
    }
    if (S_ISLNK(st.st_mode)) return last_lookups(follow(c.name, &st));
    if (S_ISDIR(st.st_mode)) fail(EISDIR);
    check_existing(entry, st);
  }

  // A missing last name: open creates it in the current directory.
  void check_create() const {
    const struct stat here = dir_stat();
    if (here.st_nlink == 0) fail(ENOENT);  // a removed directory takes no new entries
    if ((dir_mount_flags() & ST_RDONLY) != 0) fail(EROFS);
    if (::faccessat(dir(), ".", W_OK | X_OK, AT_EACCESS) != 0) fail(errno);
  }

  // A link as the last name, in a sticky world-writable directory (fs.protected_symlinks).
  void check_follow_last(const struct stat& link) const {
    if (link.st_uid == ::geteuid()) return;
    const struct stat here = dir_stat();
    if ((here.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return;
    if (here.st_uid == link.st_uid) return;
    if (protection_level("protected_symlinks") != 0) fail(EACCES);
  }

  // An existing last name that is not a directory: the checks of open on an existing entry,
  // in the kernel's order.
  void check_existing(const std::string& entry, const struct stat& st) const {
    check_sticky_owner(st);
    const bool regular = S_ISREG(st.st_mode);
    if (regular || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
      // The entry's own mount: a file can be mounted over.
      const int fd = ::openat(dir(), entry.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) fail(errno);
      const FileDescriptor target(fd);
      struct statvfs vfs {};
      if (::fstatvfs(target.get(), &vfs) != 0) fail(errno);
      if (regular && (vfs.f_flag & ST_RDONLY) != 0) fail(EROFS);  // before any permission
      if (!regular && (vfs.f_flag & ST_NODEV) != 0) fail(EACCES);
    }
    if (::faccessat(dir(), entry.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
      fail(errno);
    }
    struct statx sx {};
    if (::statx(dir(), entry.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &sx) == 0 &&
        (sx.stx_attributes_mask & sx.stx_attributes & STATX_ATTR_APPEND) != 0) {
      fail(EPERM);  // append-only: written only by appends, never truncated
    }
    if (S_ISSOCK(st.st_mode)) fail(ENXIO);
  }

  // An entry of another owner in a sticky directory: open(O_CREAT) refuses it where the
  // directory is world-writable, for a regular file or FIFO only as fs.protected_regular or
  // fs.protected_fifos asks (2: group-writable directories too).
  void check_sticky_owner(const struct stat& st) const {
    const struct stat here = dir_stat();
    if ((here.st_mode & S_ISVTX) == 0) return;
    const bool regular = S_ISREG(st.st_mode);
    const bool fifo = S_ISFIFO(st.st_mode);
    const int level = regular ? protection_level("protected_regular")
                      : fifo  ? protection_level("protected_fifos")
                              : 0;
    if ((regular || fifo) && level == 0) return;
    if (st.st_uid == here.st_uid || st.st_uid == ::geteuid()) return;
    if ((here.st_mode & S_IWOTH) != 0) fail(EACCES);
    if ((here.st_mode & S_IWGRP) != 0 && level >= 2) fail(EACCES);
  }

  FileDescriptor owned_;
  int links_ = 0;
};

}  // namespace

void check_open_for_writing(const std::string& path) { OpenCheck().check(path); }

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
