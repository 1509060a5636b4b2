#include "spin/rng.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "run_error.hpp"

namespace tarnuq {
namespace {

// Fills the buffer from /dev/urandom; used when getrandom(2) is unavailable.
void read_urandom(unsigned char* buffer, size_t size) {
  int fd;
  do {
    fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw os_error(errno);
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, buffer + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      const int err = got < 0 ? errno : EIO;
      ::close(fd);
      throw os_error(err);
    }
    done += static_cast<size_t>(got);
  }
  ::close(fd);
}

}  // namespace

u128 os_random_u128() {
  unsigned char bytes[16];
  size_t done = 0;
  while (done < sizeof bytes) {
    const ssize_t got = ::getrandom(bytes + done, sizeof bytes - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // ENOSYS (old kernel) or a seccomp filter: the device file still works.
      read_urandom(bytes + done, sizeof bytes - done);
      done = sizeof bytes;
      break;
    }
    done += static_cast<size_t>(got);
  }
  // Little-endian: the first eight bytes are the low half.
  u128 value = 0;
  for (int k = 15; k >= 0; --k) value = (value << 8) | bytes[k];
  return value;
}

}  // namespace tarnuq
