// Arbitrary bytes as a structure file: the reader must return a Structure or throw RunError,
// never crash, hang or throw anything else.
//
// The first byte picks the magnetic-site selection (none, or a list drawn from the next
// bytes), so the selection rules run on the atoms of real parses too.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/structure.hpp"
#include "run_error.hpp"

namespace {

const std::string& scratch_path() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/tarnuq_poscar_fuzz_" +
           std::to_string(::getpid()) + "_POSCAR";
  }();
  return path;
}

void write_all(const std::string& path, const uint8_t* data, size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put <= 0) std::abort();
    data += put;
    size -= static_cast<size_t>(put);
  }
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarnuq::StructureConf conf;
  conf.file = scratch_path();
  if (size > 0) {
    const uint8_t selector = data[0];
    ++data;
    --size;
    if (selector & 1) {
      std::vector<uint64_t> indices;
      const size_t n = (selector >> 1) & 3;
      for (size_t i = 0; i < n && i < size; ++i) indices.push_back(data[i] & 7);
      conf.magnetic_indices = indices;
    }
    if (selector & 0x40) conf.format = "vasp";
  }
  write_all(*conf.file, data, size);
  try {
    const tarnuq::Structure s = tarnuq::load_structure(conf);
    if (s.sites.size() != s.magnetic_indices.size()) std::abort();
    for (const uint64_t i : s.magnetic_indices) {
      if (i >= s.atoms.size()) std::abort();
    }
  } catch (const tarnuq::RunError&) {
  }
  return 0;
}
