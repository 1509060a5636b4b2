/*
 * Checks the snapshot archive writer by reading its output back byte by byte. `Bytes` and
 * `npy_block` build the exact records a test expects. `members` walks the zip end record, the
 * central directory and each local header, and cross-checks the fields they repeat. `inflate_raw`
 * and `crc_of` turn each member back into the .npy bytes it stands for. The tests cover the exact
 * empty archive, the headers at each compression level, stacked shapes and shape errors, size
 * limits, I/O error messages, snapshot-directory creation and archive file names.
 */
#include "runner/snapshots.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "run_error.hpp"
#include "test_files.hpp"

namespace tarnuq {
namespace {

using testing::cause_of;
using testing::read_file;
using testing::TempDir;

// Little-endian record builder for the expected bytes.
struct Bytes {
  // Bytes are appended in call order, so a chain of calls lays out a record field by field.
  std::string s;
  Bytes& u16(uint32_t v) { return put(v, 2); }
  Bytes& u32(uint32_t v) { return put(v, 4); }
  Bytes& text(std::string_view t) {
    s += t;
    return *this;
  }
  // Appends the low n bytes of v, least significant first: u16(0x030A) appends 0x0A then 0x03.
  // Bits above n bytes are dropped.
  Bytes& put(uint32_t v, int n) {
    for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return *this;
  }
};

// The casts to unsigned char keep bytes of 0x80 and above from sign-extending. The caller must
// keep at + 1 inside f.
uint32_t u16_at(const std::string& f, std::size_t at) {
  return static_cast<unsigned char>(f[at]) | static_cast<unsigned char>(f[at + 1]) << 8;
}
// Combines two little-endian halves: the bytes 50 4B 05 06 read as 0x06054B50.
uint32_t u32_at(const std::string& f, std::size_t at) {
  return u16_at(f, at) | u16_at(f, at + 2) << 16;
}

// A snapshot of the given shape whose elements are base, base + 1, ...
SnapshotArray counting(std::array<uint64_t, 5> shape, double base) {
  // The element count is the product of the five axes. For {2, 3, 2, 1, 3} that is 36 values, base
  // to base + 35. Any zero axis leaves data empty.
  SnapshotArray a;
  a.shape = shape;
  std::size_t n = 1;
  for (const uint64_t axis : shape) n *= axis;
  for (std::size_t i = 0; i < n; ++i) a.data.push_back(base + static_cast<double>(i));
  return a;
}

// One member of an archive as the central directory describes it.
struct Member {
  std::string name;
  // offset is where the member's local header starts. compressed and uncompressed are the stored
  // and original byte counts.
  uint32_t made_by, needed, method, time, date, crc, compressed, uncompressed, attributes, offset;
  std::string data;  // member data as stored in the file
};

// Assumes the 22-byte end record closes the file, so there is no archive comment. The entry count
// is at +10, the directory size at +12 and the directory offset at +16. Each central entry is then
// matched against its local header.
std::vector<Member> members(const std::string& f) {
  const std::size_t end = f.size() - 22;
  EXPECT_EQ(0x06054B50u, u32_at(f, end));
  const uint32_t count = u16_at(f, end + 10);
  std::size_t at = u32_at(f, end + 16);
  EXPECT_EQ(f.size() - 22 - at, u32_at(f, end + 12)) << "directory size";
  std::vector<Member> out;
  for (uint32_t i = 0; i < count; ++i) {
    EXPECT_EQ(0x02014B50u, u32_at(f, at));
    Member m;
    m.made_by = u16_at(f, at + 4);
    m.needed = u16_at(f, at + 6);
    m.method = u16_at(f, at + 10);
    m.time = u16_at(f, at + 12);
    m.date = u16_at(f, at + 14);
    m.crc = u32_at(f, at + 16);
    m.compressed = u32_at(f, at + 20);
    m.uncompressed = u32_at(f, at + 24);
    m.attributes = u32_at(f, at + 38);
    m.offset = u32_at(f, at + 42);
    m.name = f.substr(at + 46, u16_at(f, at + 28));
    // The local header repeats every field; its CRC and sizes were patched in place.
    const std::size_t local = m.offset;
    EXPECT_EQ(0x04034B50u, u32_at(f, local));
    EXPECT_EQ(m.needed, u16_at(f, local + 4));
    // A zero flag word means the CRC and sizes sit in the local header itself rather than in a
    // record after the data.
    EXPECT_EQ(0u, u16_at(f, local + 6)) << "no data descriptor";
    EXPECT_EQ(m.method, u16_at(f, local + 8));
    EXPECT_EQ(m.crc, u32_at(f, local + 14));
    EXPECT_EQ(m.compressed, u32_at(f, local + 18));
    EXPECT_EQ(m.uncompressed, u32_at(f, local + 22));
    EXPECT_EQ(m.name, f.substr(local + 30, u16_at(f, local + 26)));
    // The data starts after the 30 fixed bytes, the name and the local extra field (length at
    // +28). It runs for the compressed size.
    m.data = f.substr(local + 30 + m.name.size() + u16_at(f, local + 28), m.compressed);
    out.push_back(m);
    // Moves to the next central entry: 46 fixed bytes, then the name, the extra field (+30) and
    // the comment (+32).
    at += 46 + m.name.size() + u16_at(f, at + 30) + u16_at(f, at + 32);
  }
  return out;
}

// Window bits of -15 select raw deflate with no zlib header or trailer, as zip method 8 stores it.
// The spare byte lets a stream that inflates past expected_size either fail the Z_STREAM_END check
// or leave total_out above it.
std::string inflate_raw(const std::string& in, std::size_t expected_size) {
  std::string out(expected_size + 1, '\0');
  z_stream z{};
  EXPECT_EQ(Z_OK, inflateInit2(&z, -15));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(Z_STREAM_END, inflate(&z, Z_FINISH));
  EXPECT_EQ(0u, z.avail_in) << "trailing bytes after the deflate stream";
  // Drops the spare byte and anything not produced, so the caller's size check sees the true
  // inflated length.
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

// Standard CRC-32 started from 0, the value zip stores for each member.
uint32_t crc_of(const std::string& s) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// The .npy header block: the dictionary text of one shape, padded to 128 bytes.
std::string npy_block(const std::string& shape) {
  // The layout is the magic, version bytes 01 00, a u16 header length of 118, then the dictionary,
  // blanks and a newline, totalling 128. For shape "0, 0, 0, 0, 0, 3" the dictionary is 69
  // characters, so 128 - 10 - 69 - 1 = 48 blanks.
  const std::string dict = "{'descr': '<f8', 'fortran_order': False, 'shape': (" + shape + ")}";
  return Bytes{}.text("\x93NUMPY\x01").text(std::string(1, '\0')).u16(118).text(dict).s +
         std::string(128 - 10 - dict.size() - 1, ' ') + "\n";
}

// With no snapshots, each member is only a 128-byte header describing zero elements. The whole
// file is therefore fixed and can be compared exactly.
TEST(snapshots_test, empty_archive_byte_for_byte) {
  TempDir dir;
  const std::string path = dir.file("T_1.0000.npz");
  write_snapshots(path, {}, {}, 0);

  const std::string npy = npy_block("0, 0, 0, 0, 0, 3");
  ASSERT_EQ(128u, npy.size());
  const uint32_t crc = 0xCCE79B13;  // CRC-32 of that block
  // Fields in local-header order: signature, version needed 10, flags 0, method 0 (stored), time
  // 0, date 0x21, CRC, both sizes 128, name length 9, extra length 0.
  auto local = [&](const char* name) {
    return Bytes{}
        .u32(0x04034B50)
        .u16(10)
        .u16(0)
        .u16(0)
        .u16(0)
        .u16(0x21)
        .u32(crc)
        .u32(128)
        .u32(128)
        .u16(9)
        .u16(0)
        .text(name)
        .s;
  };
  // Central entries add made-by 0x030A, comment length, disk number, internal and external
  // attributes, and the local header offset.
  auto central = [&](const char* name, uint32_t offset) {
    return Bytes{}
        .u32(0x02014B50)
        .u16(0x030A)
        .u16(10)
        .u16(0)
        .u16(0)
        .u16(0)
        .u16(0x21)
        .u32(crc)
        .u32(128)
        .u32(128)
        .u16(9)
        .u16(0)
        .u16(0)
        .u16(0)
        .u16(0)
        .u32(0x81A40000)
        .u32(offset)
        .text(name)
        .s;
  };
  // Each local header is 30 + 9 = 39 bytes, so a member spans 167 bytes and steps.npy starts at
  // 167. Central entries are 55 bytes each, 110 in all, and begin at 334.
  const std::string expected =
      local("equil.npy") + npy + local("steps.npy") + npy + central("equil.npy", 0) +
      central("steps.npy", 167) +
      Bytes{}.u32(0x06054B50).u16(0).u16(0).u16(2).u16(2).u32(110).u32(334).u16(0).s;
  // 2 × 167 + 110 + 22 = 466.
  ASSERT_EQ(466u, expected.size());
  EXPECT_EQ(expected, read_file(path));
}

// The method, version-needed and made-by values a member must carry when written at `level`.
struct LevelCase {
  uint64_t level;
  uint32_t method, needed, made_by;
};

class SnapshotLevelTest : public ::testing::TestWithParam<LevelCase> {};

// The same data is written stored and at c.level. Every compressed member must inflate to exactly
// the stored member's bytes.
TEST_P(SnapshotLevelTest, member_headers_and_contents) {
  const LevelCase& c = GetParam();
  TempDir dir;
  const std::vector<SnapshotArray> equil = {counting({2, 3, 2, 1, 3}, 0.0)};
  const std::vector<SnapshotArray> steps = {counting({2, 3, 2, 1, 3}, 100.0),
                                            counting({2, 3, 2, 1, 3}, 200.0)};
  write_snapshots(dir.file("stored.npz"), equil, steps, 0);
  write_snapshots(dir.file("level.npz"), equil, steps, c.level);
  const std::vector<Member> stored = members(read_file(dir.file("stored.npz")));
  const std::string file = read_file(dir.file("level.npz"));
  const std::vector<Member> got = members(file);
  ASSERT_EQ(2u, got.size());
  ASSERT_EQ(2u, stored.size());

  std::size_t next_offset = 0;
  for (std::size_t i = 0; i < 2; ++i) {
    const Member& m = got[i];
    SCOPED_TRACE(m.name);
    EXPECT_EQ(i == 0 ? "equil.npy" : "steps.npy", m.name);
    EXPECT_EQ(c.method, m.method);
    EXPECT_EQ(c.needed, m.needed);
    EXPECT_EQ(c.made_by, m.made_by);
    EXPECT_EQ(0u, m.time);
    EXPECT_EQ(0x21u, m.date);
    EXPECT_EQ(0x81A40000u, m.attributes);
    EXPECT_EQ(next_offset, m.offset) << "members follow each other without gaps";
    // Relies on 9-character names and no local extra field: 30 + 9 = 39 header bytes, then the
    // data.
    next_offset = m.offset + 39 + m.compressed;

    // Method 0 keeps the .npy bytes as they are; any other method here is deflate and must be
    // inflated first.
    const std::string npy = c.method == 0 ? m.data : inflate_raw(m.data, m.uncompressed);
    EXPECT_EQ(stored[i].data, npy) << "inflates to the stored member";
    EXPECT_EQ(m.uncompressed, npy.size());
    EXPECT_EQ(crc_of(npy), m.crc);
    if (c.method == 0) {
      EXPECT_EQ(m.compressed, m.uncompressed);
    }
  }
  // file.size() - 6 is the directory-offset field at +16 of the 22-byte end record.
  EXPECT_EQ(next_offset, u32_at(file, file.size() - 6)) << "directory follows the last member";

  // Element order: [i, s, x, y, z, k] of a member is [s, x, y, z, k] of snapshot i.
  const std::string& steps_npy = stored[1].data;
  // 2 snapshots × 36 elements × 8 bytes = 576 bytes after the 128-byte header.
  ASSERT_EQ(128u + 2 * 36 * 8, steps_npy.size());
  EXPECT_EQ(npy_block("2, 2, 3, 2, 1, 3"), steps_npy.substr(0, 128));
  for (std::size_t i = 0; i < 72; ++i) {
    double v;
    std::memcpy(&v, steps_npy.data() + 128 + 8 * i, 8);
    // The values 100..135 then 200..235 show the snapshots are stored whole, one after another, in
    // list order.
    EXPECT_EQ(i < 36 ? 100.0 + i : 200.0 + (i - 36), v) << i;
  }
}

// Level 0 means stored (method 0, needed 10). Levels 1 and 9 mean deflate (method 8, needed 20,
// made-by 0x0314).
INSTANTIATE_TEST_SUITE_P(snapshots_test, SnapshotLevelTest,
                         ::testing::Values(LevelCase{0, 0, 10, 0x030A}, LevelCase{1, 8, 20, 0x0314},
                                           LevelCase{9, 8, 20, 0x0314}),
                         [](const auto& info) {
                           return "level" + std::to_string(info.param.level);
                         });

// The empty equil list borrows the steps shape with a leading 0. steps has 4 × 192 = 768 elements.
TEST(snapshots_test, empty_list_takes_the_shape_of_the_other) {
  TempDir dir;
  std::vector<SnapshotArray> steps;
  for (int i = 0; i < 4; ++i) steps.push_back(counting({1, 4, 4, 4, 3}, i * 1000.0));
  write_snapshots(dir.file("a.npz"), {}, steps, 0);
  const std::vector<Member> m = members(read_file(dir.file("a.npz")));
  ASSERT_EQ(2u, m.size());
  EXPECT_EQ(npy_block("0, 1, 4, 4, 4, 3"), m[0].data);
  EXPECT_EQ(128u + 768 * 8, m[1].data.size());
  EXPECT_EQ(npy_block("4, 1, 4, 4, 4, 3"), m[1].data.substr(0, 128));
}

// With no list and no hint, the inner axes are 0 with a final 3. A hint supplies the inner axes
// only when the list is empty.
TEST(snapshots_test, stack_shapes) {
  const std::vector<SnapshotArray> empty;
  const StackedArray none = stack_snapshots(empty, std::nullopt);
  EXPECT_EQ((std::array<uint64_t, 6>{0, 0, 0, 0, 0, 3}), none.shape);
  EXPECT_TRUE(none.snapshots.empty());
  const StackedArray hinted = stack_snapshots(empty, std::array<uint64_t, 5>{2, 3, 4, 5, 3});
  EXPECT_EQ((std::array<uint64_t, 6>{0, 2, 3, 4, 5, 3}), hinted.shape);

  const std::vector<SnapshotArray> list = {counting({1, 2, 1, 1, 3}, 0.0),
                                           counting({1, 2, 1, 1, 3}, 50.0)};
  const StackedArray two =
      stack_snapshots(list, std::array<uint64_t, 5>{9, 9, 9, 9, 3});  // a hint never overrides
  EXPECT_EQ((std::array<uint64_t, 6>{2, 1, 2, 1, 1, 3}), two.shape);
  // A view of the list in its order, not a copy.
  EXPECT_EQ(list.data(), two.snapshots.data());
  EXPECT_EQ(2u, two.snapshots.size());
}

// Members are streamed snapshot by snapshot; chunk borders inside and between snapshots, and
// deflate blocks across them, must not change the bytes a reader gets back.
TEST(snapshots_test, members_span_many_snapshots_and_chunks) {
  TempDir dir;
  // 3000 elements per snapshot: chunks of 8192 elements end inside the third snapshot.
  const std::array<uint64_t, 5> shape{2, 10, 5, 10, 3};
  std::vector<SnapshotArray> steps;
  // Snapshot i starts at i × 3000, so the seven snapshots count 0..20999 without a gap.
  for (int i = 0; i < 7; ++i) steps.push_back(counting(shape, i * 3000.0));
  for (const uint64_t level : {0, 1, 9}) {
    SCOPED_TRACE(level);
    // The same list feeds both members, and the file is overwritten at each level.
    write_snapshots(dir.file("many.npz"), steps, steps, level);
    const std::vector<Member> m = members(read_file(dir.file("many.npz")));
    ASSERT_EQ(2u, m.size());
    for (const Member& member : m) {
      const std::string npy =
          level == 0 ? member.data : inflate_raw(member.data, member.uncompressed);
      ASSERT_EQ(128u + 7 * 3000 * 8, npy.size());
      EXPECT_EQ(npy_block("7, 2, 10, 5, 10, 3"), npy.substr(0, 128));
      EXPECT_EQ(crc_of(npy), member.crc);
      bool in_order = true;
      for (std::size_t i = 0; i < 7 * 3000; ++i) {
        double v;
        std::memcpy(&v, npy.data() + 128 + 8 * i, 8);
        // Folds 21000 comparisons into one result, so a fault gives one failure instead of
        // thousands.
        in_order = in_order && v == static_cast<double>(i);
      }
      EXPECT_TRUE(in_order);
    }
  }
}

// The second case's hint gives 2^32 × 2^32 = 2^64 elements, one past the uint64_t range.
TEST(snapshots_test, stack_errors) {
  const struct {
    std::vector<SnapshotArray> list;
    std::optional<std::array<uint64_t, 5>> hint;
    const char* message;
  } cases[] = {
      {{counting({1, 2, 1, 1, 3}, 0), counting({2, 1, 1, 1, 3}, 0)},
       std::nullopt,
       "ShapeError/IncompatibleShape: incompatible shapes"},
      {{},
       std::array<uint64_t, 5>{1ull << 32, 1ull << 32, 1, 1, 3},
       "ShapeError/Overflow: arithmetic overflow"},
  };
  for (const auto& c : cases) {
    try {
      stack_snapshots(c.list, c.hint);
      // Reached only when stack_snapshots returns instead of throwing.
      ADD_FAILURE() << "expected " << c.message;
    } catch (const RunError& e) {
      EXPECT_STREQ(c.message, e.what());
    }
  }
}

// Failures before the archive starts leave the file system alone.
TEST(snapshots_test, early_failures_create_no_file) {
  // The cases are a shape mismatch and a path whose parent directory does not exist.
  TempDir dir;
  const std::vector<SnapshotArray> mixed = {counting({1, 1, 1, 1, 3}, 0),
                                            counting({1, 1, 1, 2, 3}, 0)};
  const struct {
    std::string path;
    std::vector<SnapshotArray> steps;
    const char* message;
  } cases[] = {
      {dir.file("shape.npz"), mixed, "ShapeError/IncompatibleShape: incompatible shapes"},
      {dir.file("missing/T_1.0000.npz"), {}, "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    try {
      write_snapshots(c.path, {}, c.steps, 0);
      ADD_FAILURE() << "expected " << c.message;
    } catch (const RunError& e) {
      EXPECT_STREQ(c.message, e.what());
    }
  }
  // Neither the archive nor the missing parent directory may appear after a failure.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(snapshots_test, existing_file_is_truncated) {
  TempDir dir;
  const std::string path = dir.file("T_5.0000.npz");
  testing::write_file(path, std::string(10000, 'z'));
  // The file ends up as exactly the 466-byte empty archive, so none of the old 10000 bytes
  // survive.
  write_snapshots(path, {}, {}, 0);
  EXPECT_EQ(466u, std::filesystem::file_size(path));
}

TEST(snapshots_test, member_size_limit) {
  TempDir dir;
  detail::ArchiveLimits limits;
  // A (1, 1, 2, 2, 3) snapshot has 12 elements × 8 bytes. One snapshot therefore fills the limit
  // exactly, and two exceed it by 96 bytes.
  limits.member_size = 128 + 8 * 12;  // exactly one (1, 1, 2, 2, 3) snapshot fits
  const std::vector<SnapshotArray> one = {counting({1, 1, 2, 2, 3}, 0)};
  for (const uint64_t level : {0, 6}) {
    detail::write_snapshots(dir.file("fits.npz"), one, {}, level, limits);
    try {
      // The size limit must reject two snapshots whether the member is stored or deflated.
      detail::write_snapshots(dir.file("big.npz"), {}, {one[0], one[0]}, level, limits);
      ADD_FAILURE() << "expected the size limit at level " << level;
    } catch (const RunError& e) {
      EXPECT_STREQ(
          "error writing npy file to npz archive: I/O error: Large file option has not been set",
          e.what());
    }
  }
}

TEST(snapshots_test, write_failure_is_a_container_error_with_the_os_cause) {
  // /dev/full opens for writing, but every write fails with ENOSPC. The test is skipped where it
  // does not exist.
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  try {
    write_snapshots("/dev/full", {}, {}, 0);
    FAIL() << "expected RunError";
  } catch (const RunError& e) {
    EXPECT_STREQ("zip file error: i/o error", e.what());
    EXPECT_EQ("No space left on device (os error 28)", cause_of(e));
  }
}

TEST(snapshots_test, npy_header_grows_with_the_shape_text) {
  TempDir dir;
  SnapshotArray one;
  one.shape = {2, 8, 8, 8, 3};
  one.data.assign(2 * 8 * 8 * 8 * 3, 0.5);
  std::vector<SnapshotArray> ten(10, one);
  write_snapshots(dir.file("big.npz"), {}, ten, 0);
  const std::vector<Member> m = members(read_file(dir.file("big.npz")));
  ASSERT_EQ(2u, m.size());
  // A 70-character text: 47 blanks and the newline keep the elements at byte 128.
  const std::string& npy = m[1].data;
  // 10 × 2 × 8 × 8 × 8 × 3 = 30720 elements × 8 = 245760 bytes.
  ASSERT_EQ(128u + 245760, npy.size());
  // The header length at byte 8 stays 118: a 70-character dictionary, 47 blanks and the newline.
  EXPECT_EQ(118u, u16_at(npy, 8));
  EXPECT_EQ("{'descr': '<f8', 'fortran_order': False, 'shape': (10, 2, 8, 8, 8, 3)}" +
                std::string(47, ' ') + "\n",
            npy.substr(10, 118));
}

// Covers nested creation, repeat calls on an existing tree, and a trailing slash.
TEST(snapshots_test, directory_creation) {
  TempDir dir;
  const std::string nested = dir.file("a/b/c");
  create_snapshot_directory(nested);
  EXPECT_TRUE(std::filesystem::is_directory(nested));
  create_snapshot_directory(nested);  // existing: accepted
  create_snapshot_directory(dir.file("x/y/"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("x/y")));

  // Many callers racing to create the same tree all succeed.
  const std::string raced = dir.file("r/s/t/u");
  std::vector<std::thread> threads;
  // Atomic because the threads can increment it at the same moment.
  std::atomic<int> failures{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      try {
        create_snapshot_directory(raced);
      } catch (const RunError&) {
        ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_TRUE(std::filesystem::is_directory(raced));
}

// A path that is a plain file fails with EEXIST (17). A path beneath a file fails with ENOTDIR
// (20).
TEST(snapshots_test, directory_creation_failures) {
  TempDir dir;
  const std::string file = dir.file("plain");
  testing::write_file(file, "x");
  const struct {
    std::string directory;
    const char* cause;
  } cases[] = {
      {file, "File exists (os error 17)"},
      {file + "/sub", "Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    try {
      create_snapshot_directory(c.directory);
      ADD_FAILURE() << "expected failure for " << c.directory;
    } catch (const RunError& e) {
      EXPECT_EQ("Failed to create snapshot directory: " + c.directory, e.what());
      EXPECT_EQ(c.cause, cause_of(e));
    }
  }
}

TEST(snapshots_test, archive_path) {
  // The temperature is written with four decimals, rounded: 0.12345678 becomes 0.1235. The
  // directory is joined with '/' as given, trailing blank included, and an empty directory gives a
  // bare file name.
  EXPECT_EQ("snapshots/T_300.0000.npz", snapshot_path("snapshots", 300.0));
  EXPECT_EQ("out/T_0.1235.npz", snapshot_path("out", 0.12345678));
  EXPECT_EQ("/tmp/x /T_0.0000.npz", snapshot_path("/tmp/x ", 0.0));
  EXPECT_EQ("T_1.5000.npz", snapshot_path("", 1.5));  // the working directory
}

}  // namespace
}  // namespace tarnuq
