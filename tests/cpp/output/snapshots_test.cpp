/*
 * Tests of the .npz snapshot writer. Each test writes archives from small counting snapshots and
 * parses them back with the little-endian readers and `members`, which walks the end record, any
 * Zip64 records and each central and local header. Member data is inflated with zlib and compared
 * with the stored archive's bytes, the CRC, the 128-byte .npy header and the element order. Other
 * tests cover stacking shapes, the error messages of early and late failures, Zip64 fields under
 * lowered limits, snapshot directory creation and removal, and archive path naming.
 */
#include "output/snapshots.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "../test_files.hpp"
#include "failing_close.hpp"
#include "run_error.hpp"

namespace tarnuq {
namespace {

using testing::cause_of;
using testing::read_file;
using testing::TempDir;

// Little-endian record builder for the expected bytes.
struct Bytes {
  std::string s;
  Bytes& u16(uint32_t v) { return put(v, 2); }
  Bytes& u32(uint32_t v) { return put(v, 4); }
  Bytes& text(std::string_view t) {
    s += t;
    return *this;
  }
  // Writes the low byte first, so u16 and u32 keep only the low 2 or 4 bytes of `v`.
  Bytes& put(uint32_t v, int n) {
    for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return *this;
  }
};

// The casts to unsigned char keep a byte of 0x80 or more from sign-extending into the upper bits
// of the result.
uint32_t u16_at(const std::string& f, std::size_t at) {
  return static_cast<unsigned char>(f[at]) | static_cast<unsigned char>(f[at + 1]) << 8;
}
uint32_t u32_at(const std::string& f, std::size_t at) {
  return u16_at(f, at) | u16_at(f, at + 2) << 16;
}
// The high half is widened to 64 bits before the shift, since shifting a 32-bit value by 32 is
// undefined.
uint64_t u64_at(const std::string& f, std::size_t at) {
  return u32_at(f, at) | static_cast<uint64_t>(u32_at(f, at + 4)) << 32;
}

// A snapshot of the given shape whose elements are base, base + 1, ...
SnapshotArray counting(std::array<uint64_t, 5> shape, double base) {
  SnapshotArray a;
  a.shape = shape;
  // A zero axis gives n = 0 and an empty `data`, the shape alone describing the snapshot.
  std::size_t n = 1;
  for (const uint64_t axis : shape) n *= axis;
  for (std::size_t i = 0; i < n; ++i) a.data.push_back(base + static_cast<double>(i));
  return a;
}

constexpr uint32_t kMarker = 0xFFFFFFFF;  // the value lives in the Zip64 field

// The values of the Zip64 extended-information fields (tag 1) in an extra field block.
std::vector<uint64_t> zip64_values(const std::string& extra) {
  std::vector<uint64_t> out;
  std::size_t at = 0;
  // Each record is a 2-byte tag and a 2-byte size followed by that many bytes; fewer than 4 bytes
  // left ends the walk, and the check after the loop reports them.
  while (at + 4 <= extra.size()) {
    const uint32_t tag = u16_at(extra, at);
    const uint32_t size = u16_at(extra, at + 2);
    EXPECT_LE(at + 4 + size, extra.size()) << "extra field overruns its block";
    if (tag == 1) {
      EXPECT_EQ(0u, size % 8);
      for (std::size_t i = 0; i + 8 <= size; i += 8) out.push_back(u64_at(extra, at + 4 + i));
    }
    // An overrunning record pushes `at` past the block, so the final check also fails for it.
    at += 4 + size;
  }
  // Fails for a block that ends inside a record header or whose last record overruns.
  EXPECT_EQ(extra.size(), at) << "a partial extra field";
  return out;
}

// One member of an archive as the central directory describes it, Zip64 values applied.
struct Member {
  std::string name;
  uint32_t made_by, needed, method, time, date, crc, attributes;
  uint64_t compressed, uncompressed, offset;
  bool zip64_sizes;       // both 32-bit sizes hold the marker
  bool far;               // the 32-bit offset holds the marker
  uint32_t extra_length;  // of the central entry
  uint64_t local_size;    // of the local header, name and extra field included
  std::string data;       // member data as stored in the file
};

// The members of archive `f`; `directory`, when given, receives the central directory offset.
// Checks that the local headers agree with the directory and that Zip64 values appear exactly
// where a 32-bit field holds the marker, in the standard's order.
std::vector<Member> members(const std::string& f, uint64_t* directory = nullptr) {
  // The end-of-central-directory record is found only as the last 22 bytes, so an archive comment
  // would break this parser.
  const std::size_t end = f.size() - 22;
  EXPECT_EQ(0x06054B50u, u32_at(f, end));
  const uint32_t count = u16_at(f, end + 10);
  uint64_t at = u32_at(f, end + 16);
  // The marker in the 32-bit directory offset means the real offset is in the Zip64 end record.
  if (at == kMarker) {
    // Zip64 end record, found through the locator just before the end record.
    const std::size_t locator = end - 20;
    EXPECT_EQ(0x07064B50u, u32_at(f, locator));
    const uint64_t record = u64_at(f, locator + 8);
    EXPECT_EQ(0x06064B50u, u32_at(f, record));
    // 56 bytes is the Zip64 end record without extensible data, so the record must sit directly
    // before the 20-byte locator.
    EXPECT_EQ(locator, record + 56) << "Zip64 end record of 56 bytes before the locator";
    EXPECT_EQ(45u, u16_at(f, record + 14));
    EXPECT_EQ(count, u64_at(f, record + 32));
    at = u64_at(f, record + 48);
    // The directory is expected to end where the Zip64 end record starts; the 32-bit size in the
    // end record still holds the real size, not the marker.
    EXPECT_EQ(record - at, u64_at(f, record + 40)) << "directory size";
    EXPECT_EQ(record - at, u32_at(f, end + 12)) << "directory size";
  } else {
    // Without Zip64 records the directory ends right at the 22-byte end record.
    EXPECT_EQ(f.size() - 22 - at, u32_at(f, end + 12)) << "directory size";
  }
  if (directory != nullptr) *directory = at;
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
    const uint32_t name_length = u16_at(f, at + 28);
    m.extra_length = u16_at(f, at + 30);
    m.name = f.substr(at + 46, name_length);
    // Both sizes use the marker together; a reader treating one alone would misread the extra
    // field.
    m.zip64_sizes = m.uncompressed == kMarker;
    EXPECT_EQ(m.zip64_sizes, m.compressed == kMarker) << "both sizes in the Zip64 field or neither";
    m.far = m.offset == kMarker;
    const std::vector<uint64_t> values =
        zip64_values(f.substr(at + 46 + name_length, m.extra_length));
    std::size_t used = 0;
    // Zip64 values are consumed in the standard order uncompressed, compressed, offset, each only
    // for a field holding the marker. For example, an entry with marked sizes but a real offset
    // takes two values, and a third value fails the check below.
    for (uint64_t* field : {&m.uncompressed, &m.compressed, &m.offset}) {
      if (*field != kMarker) continue;
      EXPECT_LT(used, values.size()) << "missing Zip64 value";
      *field = used < values.size() ? values[used++] : 0;
    }
    EXPECT_EQ(values.size(), used) << "Zip64 values that no 32-bit field asks for";

    // The local header repeats every field; its CRC and sizes were patched in place.
    const std::size_t local = m.offset;
    EXPECT_EQ(0x04034B50u, u32_at(f, local));
    EXPECT_EQ(m.needed, u16_at(f, local + 4));
    // The whole flag word is expected zero, which also rules out the data-descriptor bit, so the
    // sizes and CRC must sit in the local header itself.
    EXPECT_EQ(0u, u16_at(f, local + 6)) << "no data descriptor";
    EXPECT_EQ(m.method, u16_at(f, local + 8));
    EXPECT_EQ(m.crc, u32_at(f, local + 14));
    EXPECT_EQ(m.name, f.substr(local + 30, u16_at(f, local + 26)));
    // The local header never carries a Zip64 offset, only the two sizes, so its extra field is 20
    // bytes or absent.
    const uint32_t local_extra = u16_at(f, local + 28);
    const std::string local_values = f.substr(local + 30 + name_length, local_extra);
    if (m.zip64_sizes) {
      // The local Zip64 field holds both sizes, uncompressed first.
      EXPECT_EQ(kMarker, u32_at(f, local + 18));
      EXPECT_EQ(kMarker, u32_at(f, local + 22));
      EXPECT_EQ(20u, local_extra);
      EXPECT_EQ((std::vector<uint64_t>{m.uncompressed, m.compressed}), zip64_values(local_values));
    } else {
      EXPECT_EQ(m.compressed, u32_at(f, local + 18));
      EXPECT_EQ(m.uncompressed, u32_at(f, local + 22));
      EXPECT_EQ(0u, local_extra);
    }
    // The 30-byte fixed header, the name and the local extra field; member data starts right
    // after.
    m.local_size = 30 + name_length + local_extra;
    m.data = f.substr(local + m.local_size, m.compressed);
    out.push_back(m);
    // Advances past the 46-byte fixed part, the name, the extra field and the file comment, whose
    // length is at +32.
    at += 46 + name_length + m.extra_length + u16_at(f, at + 32);
  }
  return out;
}

std::string inflate_raw(const std::string& in, std::size_t expected_size) {
  // One byte beyond the expected size, so a stream inflating to more is cut off, never reaches
  // Z_STREAM_END and fails instead of passing silently.
  std::string out(expected_size + 1, '\0');
  z_stream z{};
  // Window bits of -15 select a raw deflate stream with no zlib header or trailer, the form zip
  // members use.
  EXPECT_EQ(Z_OK, inflateInit2(&z, -15));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(Z_STREAM_END, inflate(&z, Z_FINISH));
  // Leftover input means the stored compressed size covers more than the deflate stream.
  EXPECT_EQ(0u, z.avail_in) << "trailing bytes after the deflate stream";
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

uint32_t crc_of(const std::string& s) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// The .npy header block: the dictionary text of one shape, padded to 128 bytes.
std::string npy_block(const std::string& shape) {
  const std::string dict = "{'descr': '<f8', 'fortran_order': False, 'shape': (" + shape + ")}";
  // The magic and version bytes come first; the NUL is appended separately because a string_view
  // from a C string stops at it. Then come the header length 118, the dictionary, blank padding
  // and a newline, so 10 + 118 = 128 bytes in all.
  return Bytes{}.text("\x93NUMPY\x01").text(std::string(1, '\0')).u16(118).text(dict).s +
         std::string(128 - 10 - dict.size() - 1, ' ') + "\n";
}

TEST(snapshots_test, empty_archive_byte_for_byte) {
  TempDir dir;
  const std::string path = dir.file("T_1.0000.npz");
  write_snapshots(path, {}, {}, 0);

  const std::string npy = npy_block("0, 0, 0, 0, 0, 3");
  ASSERT_EQ(128u, npy.size());
  const uint32_t crc = 0xCCE79B13;  // CRC-32 of that block
  // Local header: version 10, no flags, method 0 (stored), time 0 and date 0x21, the CRC, both
  // sizes 128, a 9-byte name and no extra field.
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
  // Central entry: made by 0x030A (high byte 3 for Unix, version 10), the same fields as the local
  // header, then no extra field, comment, disk or internal attributes. The external attributes
  // carry mode 0100644 in their high 16 bits.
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
  // Each member takes 30 + 9 + 128 = 167 bytes, so "steps.npy" starts at 167 and the directory at
  // 334. Each central entry is 46 + 9 = 55 bytes, 110 for both, and 334 + 110 + 22 = 466.
  const std::string expected =
      local("equil.npy") + npy + local("steps.npy") + npy + central("equil.npy", 0) +
      central("steps.npy", 167) +
      Bytes{}.u32(0x06054B50).u16(0).u16(0).u16(2).u16(2).u32(110).u32(334).u16(0).s;
  ASSERT_EQ(466u, expected.size());
  EXPECT_EQ(expected, read_file(path));
}

struct LevelCase {
  uint64_t level;
  uint32_t method, needed, made_by;
};

class SnapshotLevelTest : public ::testing::TestWithParam<LevelCase> {};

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

  // Tracks where the next local header must start, from the previous one's offset and size.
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
    // 39 = 30-byte local header + 9-byte name; at real limits these small members have no local
    // extra field.
    next_offset = m.offset + 39 + m.compressed;

    // Deflated members must inflate to the very bytes the level-0 archive stores, so the level
    // changes only the encoding.
    const std::string npy = c.method == 0 ? m.data : inflate_raw(m.data, m.uncompressed);
    EXPECT_EQ(stored[i].data, npy) << "inflates to the stored member";
    EXPECT_EQ(m.uncompressed, npy.size());
    EXPECT_EQ(crc_of(npy), m.crc);
    if (c.method == 0) {
      EXPECT_EQ(m.compressed, m.uncompressed);
    }
  }
  // The 32-bit directory offset sits 6 bytes before the end of the file, inside the 22-byte end
  // record.
  EXPECT_EQ(next_offset, u32_at(file, file.size() - 6)) << "directory follows the last member";

  // Element order: [i, s, x, y, z, k] of a member is [s, x, y, z, k] of snapshot i.
  const std::string& steps_npy = stored[1].data;
  // Two snapshots of 2*3*2*1*3 = 36 doubles after the 128-byte header: 128 + 576 = 704 bytes.
  ASSERT_EQ(128u + 2 * 36 * 8, steps_npy.size());
  EXPECT_EQ(npy_block("2, 2, 3, 2, 1, 3"), steps_npy.substr(0, 128));
  for (std::size_t i = 0; i < 72; ++i) {
    double v;
    std::memcpy(&v, steps_npy.data() + 128 + 8 * i, 8);
    EXPECT_EQ(i < 36 ? 100.0 + i : 200.0 + (i - 36), v) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(snapshots_test, SnapshotLevelTest,
                         ::testing::Values(LevelCase{0, 0, 10, 0x030A}, LevelCase{1, 8, 20, 0x0314},
                                           LevelCase{9, 8, 20, 0x0314}),
                         [](const auto& info) {
                           return "level" + std::to_string(info.param.level);
                         });

TEST(snapshots_test, empty_list_takes_the_shape_of_the_other) {
  TempDir dir;
  std::vector<SnapshotArray> steps;
  // Four snapshots of 1*4*4*4*3 = 192 elements, 768 in all, with an empty equil list.
  for (int i = 0; i < 4; ++i) steps.push_back(counting({1, 4, 4, 4, 3}, i * 1000.0));
  write_snapshots(dir.file("a.npz"), {}, steps, 0);
  const std::vector<Member> m = members(read_file(dir.file("a.npz")));
  ASSERT_EQ(2u, m.size());
  // The empty member borrows the other list's snapshot shape behind a leading 0 and holds only its
  // header.
  EXPECT_EQ(npy_block("0, 1, 4, 4, 4, 3"), m[0].data);
  EXPECT_EQ(128u + 768 * 8, m[1].data.size());
  EXPECT_EQ(npy_block("4, 1, 4, 4, 4, 3"), m[1].data.substr(0, 128));
}

TEST(snapshots_test, stack_shapes) {
  const std::vector<SnapshotArray> empty;
  const StackedArray none = stack_snapshots(empty, std::nullopt);
  // With neither snapshots nor a hint the stack falls back to zero axes and a last axis of 3.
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
  // Bases spaced by 3000 make the seven snapshots one run 0, 1, ..., 20999, so the element at
  // index i must equal i.
  for (int i = 0; i < 7; ++i) steps.push_back(counting(shape, i * 3000.0));
  for (const uint64_t level : {0, 1, 9}) {
    SCOPED_TRACE(level);
    // The same list is written as both members, so both must decode identically.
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
        in_order = in_order && v == static_cast<double>(i);
      }
      EXPECT_TRUE(in_order);
    }
  }
}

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
      // The second case's hint has 2^32 * 2^32 = 2^64 elements per snapshot, one past what
      // uint64_t holds.
      stack_snapshots(c.list, c.hint);
      ADD_FAILURE() << "expected " << c.message;
    } catch (const RunError& e) {
      EXPECT_STREQ(c.message, e.what());
    }
  }
}

// Failures before the archive starts leave the file system alone.
TEST(snapshots_test, early_failures_create_no_file) {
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
  // Neither the shape failure nor the missing parent may leave a file behind.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(snapshots_test, existing_file_is_truncated) {
  TempDir dir;
  const std::string path = dir.file("T_5.0000.npz");
  // 10000 bytes of filler, longer than the archive, so leftover bytes would show in the size.
  testing::write_file(path, std::string(10000, 'z'));
  write_snapshots(path, {}, {}, 0);
  // 466 bytes is the empty archive of empty_archive_byte_for_byte; nothing of the old content
  // remains.
  EXPECT_EQ(466u, std::filesystem::file_size(path));
}

// zlib's bound on the raw deflate stream of `size` bytes at `level`, as the writer sets it up.
uint64_t deflate_bound(uint64_t level, uint64_t size) {
  z_stream z{};
  // Raw window bits, memory level 8 and the default strategy. A bound from other settings could
  // differ from the one the writer compares with its size limit.
  EXPECT_EQ(Z_OK,
            deflateInit2(&z, static_cast<int>(level), Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY));
  const uint64_t bound = deflateBound(&z, size);
  deflateEnd(&z);
  return bound;
}

// Lowered limits reach the Zip64 paths with small members: "equil.npy" is 224 bytes (one
// (1, 1, 2, 2, 3) snapshot), "steps.npy" 320 bytes (two). A member whose size, or when deflated
// whose zlib bound, reaches the size limit carries its sizes in Zip64 fields; a local header at
// or past the offset limit has its offset there. Every archive holds the same .npy bytes as one
// written with the real limits, and one that needs no Zip64 field is byte for byte that archive.
TEST(snapshots_test, zip64_fields_with_lowered_limits) {
  TempDir dir;
  const std::vector<SnapshotArray> equil = {counting({1, 1, 2, 2, 3}, 0)};
  const std::vector<SnapshotArray> steps = {counting({1, 1, 2, 2, 3}, 50),
                                            counting({1, 1, 2, 2, 3}, 100)};
  // The limits below straddle the two members' bounds; the assertions make sure the steps bound
  // alone exceeds its stored size and lies above the equil bound.
  const uint64_t bound = deflate_bound(6, 320);
  ASSERT_GT(bound, 320u);
  ASSERT_LT(deflate_bound(6, 224), bound);
  constexpr uint64_t kReal = 0xFFFFFFFF;
  const struct {
    const char* name;
    uint64_t level, size, offset;
    bool equil_zip64, steps_zip64, steps_far;
  } cases[] = {
      {"stored, steps reaches the size limit", 0, 320, kReal, false, true, false},
      {"stored, both past the size limit", 0, 224, kReal, true, true, false},
      {"stored, below the deflate bound", 0, bound, kReal, false, false, false},
      {"deflated, steps' bound reaches the limit", 6, bound, kReal, false, true, false},
      {"deflated, one below every bound", 6, bound + 1, kReal, false, false, false},
      {"stored, steps past both limits", 0, 320, 100, false, true, true},
      {"deflated, steps past the offset limit only", 1, kReal, 100, false, false, true},
      {"deflated, every limit 1", 9, 1, 1, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_snapshots(dir.file("real.npz"), equil, steps, c.level);
    detail::ArchiveLimits limits;
    limits.size = c.size;
    limits.offset = c.offset;
    detail::write_snapshots(dir.file("low.npz"), equil, steps, c.level, limits);
    const std::string real = read_file(dir.file("real.npz"));
    const std::string file = read_file(dir.file("low.npz"));
    const std::vector<Member> reference = members(real);
    uint64_t directory = 0;
    const std::vector<Member> got = members(file, &directory);
    ASSERT_EQ(2u, got.size());
    ASSERT_EQ(2u, reference.size());

    // "equil.npy" starts at offset 0, below every offset limit used here, so it is never far.
    const bool zip64[] = {c.equil_zip64, c.steps_zip64};
    const bool far[] = {false, c.steps_far};
    uint64_t next_offset = 0;
    for (std::size_t i = 0; i < 2; ++i) {
      const Member& m = got[i];
      SCOPED_TRACE(m.name);
      // Only Zip64 sizes raise the version to 45. A far offset alone keeps 10 for stored or 20 for
      // deflated members, as in the case with a deflated member past the offset limit only.
      const uint32_t needed = zip64[i] ? 45 : c.level == 0 ? 10 : 20;
      EXPECT_EQ(zip64[i], m.zip64_sizes);
      EXPECT_EQ(far[i], m.far);
      EXPECT_EQ(needed, m.needed);
      EXPECT_EQ(0x0300 | needed, m.made_by);
      EXPECT_EQ(c.level == 0 ? 0u : 8u, m.method);
      // A 4-byte field header whenever any Zip64 value is present, plus 16 for the two sizes and 8
      // for the offset; for example, both sizes and the offset give 28.
      EXPECT_EQ((zip64[i] || far[i] ? 4u : 0u) + (zip64[i] ? 16u : 0u) + (far[i] ? 8u : 0u),
                m.extra_length);
      EXPECT_EQ(next_offset, m.offset) << "members follow each other without gaps";
      next_offset = m.offset + m.local_size + m.compressed;

      const std::string npy = c.level == 0 ? m.data : inflate_raw(m.data, m.uncompressed);
      // Deflated data is compared before inflating: the limits change only headers, never the
      // compressed stream.
      EXPECT_EQ(reference[i].data, c.level == 0 ? npy : m.data) << "the same member data";
      EXPECT_EQ(i == 0 ? 224u : 320u, npy.size());
      EXPECT_EQ(npy.size(), m.uncompressed);
      EXPECT_EQ(crc_of(npy), m.crc);
    }
    EXPECT_EQ(next_offset, directory) << "directory follows the last member";
    // The directory offset, not the member offsets, decides the Zip64 end records: it holds the
    // marker exactly when the directory starts at or past the offset limit.
    EXPECT_EQ(directory >= c.offset, u32_at(file, file.size() - 6) == kMarker)
        << "Zip64 end records exactly when the directory starts past the offset limit";
    if (!c.equil_zip64 && !c.steps_zip64 && !c.steps_far) {
      EXPECT_EQ(real, file) << "no Zip64 field needed: the archive of the real limits";
    }
  }
}

TEST(snapshots_test, write_failure_is_a_container_error_with_the_os_cause) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  try {
    // Writes to /dev/full fail with ENOSPC, which reaches the error as its cause.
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
  // 2*8*8*8*3 = 3072 elements per snapshot; ten of them give 30720 doubles, the 245760 bytes after
  // the header.
  one.data.assign(2 * 8 * 8 * 8 * 3, 0.5);
  std::vector<SnapshotArray> ten(10, one);
  write_snapshots(dir.file("big.npz"), {}, ten, 0);
  const std::vector<Member> m = members(read_file(dir.file("big.npz")));
  ASSERT_EQ(2u, m.size());
  // A 70-character text: 47 blanks and the newline keep the elements at byte 128.
  const std::string& npy = m[1].data;
  ASSERT_EQ(128u + 245760, npy.size());
  EXPECT_EQ(118u, u16_at(npy, 8));
  EXPECT_EQ("{'descr': '<f8', 'fortran_order': False, 'shape': (10, 2, 8, 8, 8, 3)}" +
                std::string(47, ' ') + "\n",
            npy.substr(10, 118));
}

TEST(snapshots_test, directory_creation) {
  TempDir dir;
  const std::string nested = dir.file("a/b/c");
  create_snapshot_directory(nested);
  EXPECT_TRUE(std::filesystem::is_directory(nested));
  // A second call on an existing directory must not throw.
  create_snapshot_directory(nested);  // existing: accepted
  create_snapshot_directory(dir.file("x/y/"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("x/y")));

  // Many callers racing to create the same tree all succeed.
  const std::string raced = dir.file("r/s/t/u");
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 8; ++i) {
    // All eight threads create the same four-level tree at once; a level another thread made first
    // must not count as a failure.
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

// The record names exactly the folders made, parents first, also when the creation fails part
// way; removing takes them away deepest first and leaves a folder that is not empty, with the
// folders above it.
TEST(snapshots_test, made_directories_are_recorded_and_removed_while_empty) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("a"));
  MadeDirectories made;
  create_snapshot_directory(dir.file("a/b/c/"), &made);
  // Only the folders created are listed, parents first, each in the caller's spelling, trailing
  // slash included; "a" existed before.
  EXPECT_EQ((std::vector<std::string>{dir.file("a/b"), dir.file("a/b/c/")}), made.paths);
  create_snapshot_directory(dir.file("a/b/c"), &made);  // nothing more made
  EXPECT_EQ(2u, made.paths.size());
  made.remove();
  EXPECT_TRUE(made.paths.empty());
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("a")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("a/b")));

  // A 256-character final component; the test expects its creation to throw after "n" and "n/m"
  // were made.
  const std::string too_long = dir.file("n/m/" + std::string(256, 'x'));
  EXPECT_THROW(create_snapshot_directory(too_long, &made), RunError);
  // The folders made before the failure stay recorded, so a caller can still remove them.
  EXPECT_EQ((std::vector<std::string>{dir.file("n"), dir.file("n/m")}), made.paths);
  testing::write_file(dir.file("n/m/kept.txt"), "x");
  made.remove();
  // "n/m" is not empty and stays, and "n" above it stays with it.
  EXPECT_TRUE(std::filesystem::exists(dir.file("n/m/kept.txt")));
}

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
      // A plain file at the path gives EEXIST; a path under it gives ENOTDIR. Both carry the same
      // message naming the directory.
      create_snapshot_directory(c.directory);
      ADD_FAILURE() << "expected failure for " << c.directory;
    } catch (const RunError& e) {
      EXPECT_EQ("Failed to create snapshot directory: " + c.directory, e.what());
      EXPECT_EQ(c.cause, cause_of(e));
    }
  }
}

TEST(snapshots_test, archive_path) {
  EXPECT_EQ("snapshots/T_300.0000.npz", snapshot_path("snapshots", 300.0));
  // The temperature is rounded to four decimals, 0.12345678 to 0.1235, and the directory is joined
  // with "/" as given, trailing blank included.
  EXPECT_EQ("out/T_0.1235.npz", snapshot_path("out", 0.12345678));
  EXPECT_EQ("/tmp/x /T_0.0000.npz", snapshot_path("/tmp/x ", 0.0));
  EXPECT_EQ("T_1.5000.npz", snapshot_path("", 1.5));  // the working directory
}

TEST(snapshots_test, temperatures_that_print_alike_get_distinct_archives_in_list_order) {
  const struct {
    std::string directory;
    std::vector<double> temperatures;
    std::vector<std::string> paths;
  } cases[] = {
      {"s", {2.0, 1.0, 3.0}, {"s/T_2.0000.npz", "s/T_1.0000.npz", "s/T_3.0000.npz"}},
      {"s",
       {1.0, 1.0, 1.00001, 2.0, 1.0},
       {"s/T_1.0000.npz", "s/T_1.0000_1.npz", "s/T_1.0000_2.npz", "s/T_2.0000.npz",
        "s/T_1.0000_3.npz"}},
      // Later duplicates of different temperatures number on their own.
      {"",
       {2.0, 1.0, 2.0, 1.0, 1.0},
       {"T_2.0000.npz", "T_1.0000.npz", "T_2.0000_1.npz", "T_1.0000_1.npz", "T_1.0000_2.npz"}},
      // -0 prints as its own name.
      {"d", {0.0, -0.0, 0.0}, {"d/T_0.0000.npz", "d/T_-0.0000.npz", "d/T_0.0000_1.npz"}},
      {"d", {}, {}},
  };
  for (const auto& c : cases) {
    // Names are numbered per printed text in list order. 1.00001 prints as 1.0000 and so takes the
    // next suffix of that text, while -0.0 prints differently from 0.0.
    EXPECT_EQ(c.paths, snapshot_paths(c.directory, c.temperatures));
  }

  // Twelve copies of every temperature of a range whose texts collide: every name differs.
  std::vector<double> many;
  for (int copy = 0; copy < 12; ++copy) {
    // Steps of 0.00004 make neighbouring temperatures round to the same four-decimal text, so
    // suffixes must stay distinct across both copies and colliding texts.
    for (int i = 0; i < 40; ++i) many.push_back(1.0 + i * 0.00004);
  }
  const std::vector<std::string> paths = snapshot_paths("s", many);
  // 480 temperatures must give 480 distinct paths.
  EXPECT_EQ(many.size(), std::set<std::string>(paths.begin(), paths.end()).size());
}

TEST(snapshots_test, failed_close_is_a_failed_archive) {
  TempDir dir;
  const std::string path = dir.file("T_1.0000.npz");
  {
    testing::FailingClose failing(EIO);
    try {
      write_snapshots(path, {}, {}, 0);
      ADD_FAILURE() << "expected a failed close";
    } catch (const RunError& e) {
      EXPECT_EQ("zip file error: i/o error", e.message());
      EXPECT_EQ("Input/output error (os error 5)", cause_of(e));
    }
    // The writer is expected to close the file once, and the failure of that close must surface as
    // the archive's error.
    ASSERT_EQ(1u, failing.closed().size()) << "closed once, through the checked close";
  }
  // All 466 bytes reached the file, so the error comes only from the close.
  EXPECT_EQ(466u, testing::read_file(path).size()) << "the archive was whole before its close";
}

}  // namespace
}  // namespace tarnuq
