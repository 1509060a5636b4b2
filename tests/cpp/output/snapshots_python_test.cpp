// Reads archives back with Python's zipfile and numpy: an independent reader of both formats.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include "../test_files.hpp"
#include "output/snapshots.hpp"

extern char** environ;

namespace tarnuq {
namespace {

// Runs /usr/bin/python3 with `args`; returns its exit status, or -1 when it cannot start.
int run_python(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/python3");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// argv: directory, then "name:compress_type:v,v" per archive, v the version needed to extract
// each member (45 for Zip64 sizes). Every archive holds the same arrays (see the test). Exits
// non-zero, with the reason on stderr, at the first mismatch.
constexpr const char* kCheck = R"PY(
import sys, zipfile, numpy as np
base = sys.argv[1]
def counting(shape, start):
    return start + np.arange(np.prod(shape), dtype=np.float64).reshape(shape)
equil = np.stack([counting((2, 3, 2, 1, 3), 0.0), counting((2, 3, 2, 1, 3), 100.0)])
steps = np.stack([counting((2, 3, 2, 1, 3), -50.0)])
for spec in sys.argv[2:]:
    name, method, versions = spec.split(':')
    path = base + '/' + name
    with zipfile.ZipFile(path) as z:
        infos = z.infolist()
        assert [i.filename for i in infos] == ['equil.npy', 'steps.npy'], infos
        assert [str(i.extract_version) for i in infos] == versions.split(','), (name, infos)
        for i in infos:
            assert i.date_time == (1980, 1, 1, 0, 0, 0), (name, i.date_time)
            assert i.compress_type == int(method), (name, i.compress_type)
            assert i.external_attr >> 16 == 0o100644, (name, oct(i.external_attr))
        assert z.testzip() is None, name
    with np.load(path) as npz:
        assert list(npz.keys()) == ['equil', 'steps'], list(npz.keys())
        e, s = npz['equil'], npz['steps']
        assert e.dtype == np.dtype('<f8') and e.shape == equil.shape, (name, e.dtype, e.shape)
        assert s.shape == steps.shape, (name, s.shape)
        assert np.array_equal(e, equil) and np.array_equal(s, steps), name
with np.load(base + '/empty.npz') as npz:
    assert npz['equil'].shape == (0, 0, 0, 0, 0, 3) and npz['steps'].shape == (0, 0, 0, 0, 0, 3)
print('ok')
)PY";

SnapshotArray counting(double start) {
  SnapshotArray a;
  a.shape = {2, 3, 2, 1, 3};
  for (int i = 0; i < 36; ++i) a.data.push_back(start + i);
  return a;
}

TEST(snapshots_python_test, zipfile_and_numpy_read_the_archives) {
  if (run_python({"-c", "import numpy, zipfile"}) != 0) GTEST_SKIP() << "python3 or numpy missing";
  testing::TempDir dir;
  const std::vector<SnapshotArray> equil = {counting(0.0), counting(100.0)};
  const std::vector<SnapshotArray> steps = {counting(-50.0)};
  write_snapshots(dir.file("stored.npz"), equil, steps, 0);
  write_snapshots(dir.file("fast.npz"), equil, steps, 1);
  write_snapshots(dir.file("best.npz"), equil, steps, 9);
  write_snapshots(dir.file("empty.npz"), {}, {}, 0);
  // Lowered 32-bit limits: offsets past them go into Zip64 records, and a member whose size,
  // or zlib's bound when deflated, reaches the size limit carries its sizes in a Zip64 field.
  // "equil.npy" has 704 bytes, "steps.npy" 416 and starts past offset 100; any deflate bound
  // of 416 bytes is at least 417.
  const struct {
    const char* name;
    uint64_t level, size, offset;
    const char* versions;
  } lowered[] = {
      {"zip64.npz", 6, 0xFFFFFFFF, 100, "20,20"},       // the offset of "steps.npy" only
      {"stored64.npz", 0, 417, 0xFFFFFFFF, "45,10"},    // the sizes of "equil.npy"
      {"deflated64.npz", 1, 417, 0xFFFFFFFF, "45,45"},  // and of "steps.npy", by its bound
      {"far64.npz", 0, 416, 100, "45,45"},              // both sizes, and the offset of "steps.npy"
      {"far64deflated.npz", 9, 1, 1, "45,45"},
  };
  std::vector<std::string> args = {"-c",
                                   kCheck,
                                   dir.path().string(),
                                   "stored.npz:0:10,10",
                                   "fast.npz:8:20,20",
                                   "best.npz:8:20,20"};
  for (const auto& c : lowered) {
    detail::ArchiveLimits limits;
    limits.size = c.size;
    limits.offset = c.offset;
    detail::write_snapshots(dir.file(c.name), equil, steps, c.level, limits);
    args.push_back(std::string(c.name) + (c.level == 0 ? ":0:" : ":8:") + c.versions);
  }

  EXPECT_EQ(0, run_python(args));
}

}  // namespace
}  // namespace tarnuq
