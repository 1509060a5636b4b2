#pragma once
// Files the module opens for writing (results table, snapshot archives): descriptors that
// never take the standard slots, and writes that either complete or throw.

#include <cstddef>
#include <string>

namespace tarnuq {

// Opens `path` write-only, created with mode 0666 (before the umask) or truncated, close-on-exec.
// Never returns 0, 1 or 2: with a standard stream closed, log lines written to "stdout" would
// otherwise land in the file. Throws RunError "{strerror} (os error {errno})".
int open_for_writing(const std::string& path);

// Throws the RunError that open_for_writing(path) would throw, as far as it can be known without
// touching the file: nothing is opened for reading or writing, created, truncated or changed, so
// a FIFO is not opened and its reader still gets the file's one opening later. The path is
// followed name by name from directory descriptors, as the kernel's lookup does (links counted
// over the whole lookup, ".." of a link's target, the trailing slash that open(O_CREAT) refuses),
// so any path open takes is judged, whatever its length; then the kernel's checks of the open
// are made in its order: read-only and nodev mounts, links not followed on a nosymfollow mount
// or, by fs.protected_symlinks, in a sticky folder, entries of other owners in sticky folders,
// permissions, append-only and immutable files, sockets, a removed directory. Left to the open
// itself: a full disk or quota, an executable that is running, a device that refuses opening.
void check_open_for_writing(const std::string& path);

// Owns one descriptor. close() reports a failure, which is how some file systems (NFS) report
// a write that did not reach the storage; the destructor closes without reporting.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }

  int get() const { return fd_; }
  int release() noexcept;
  void reset() noexcept;
  // Closes the descriptor (released either way). Throws RunError with the OS error text.
  void close();

 private:
  int fd_ = -1;
};

// The text of a write that made no progress (a write of 0 bytes).
inline constexpr const char* kWriteZeroText = "failed to write whole buffer";

// One write(2) of at most `size` bytes, retried on EINTR. Returns the bytes written (> 0).
// Throws RunError with the OS error text, or kWriteZeroText when nothing was written.
std::size_t write_some(int fd, const void* data, std::size_t size);

// Writes all `size` bytes. Throws as write_some.
void write_all(int fd, const void* data, std::size_t size);

namespace detail {
// The close(2) that FileDescriptor::close calls; tests replace it to make a close fail.
extern int (*close_descriptor)(int);
}  // namespace detail

}  // namespace tarnuq
