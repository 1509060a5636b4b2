#include "output/snapshots.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "output/output_file.hpp"
#include "run_error.hpp"
#include "text.hpp"

namespace tarnuq {
namespace {

// Zip record layout (all integers little-endian).
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kZip64EndSignature = 0x06064B50;
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr uint16_t kZip64ExtraTag = 0x0001;    // Zip64 extended-information field
constexpr uint32_t kZip64Marker = 0xFFFFFFFF;  // a 32-bit field whose value is in a Zip64 field
constexpr uint16_t kDosTime = 0x0000;          // 00:00:00
constexpr uint16_t kDosDate = 0x0021;          // 1980-01-01
constexpr uint32_t kUnixRegular0644 = 0x81A40000;
constexpr uint16_t kMadeByUnix = 0x0300;

constexpr std::size_t kBufferSize = 1 << 16;
constexpr std::size_t kChunkElements = 8192;  // doubles converted per step, 64 KiB

constexpr const char* kNpyError = "error writing npy file to npz archive: ";
constexpr const char* kZipError = "zip file error: i/o error";

// Appends little-endian integers to a byte record.
class Record {
 public:
  void u16(uint64_t v) { put(v, 2); }
  void u32(uint64_t v) { put(v, 4); }
  void u64(uint64_t v) { put(v, 8); }
  void bytes(std::string_view s) { data_.append(s); }
  const std::string& data() const { return data_; }

 private:
  void put(uint64_t v, int width) {
    for (int i = 0; i < width; ++i) data_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  std::string data_;
};

// The .npy header block: magic, version, header length, the dictionary text padded with
// blanks and ended by a newline so that the elements start at a multiple of 64.
std::string npy_header(const std::array<uint64_t, 6>& shape) {
  const std::string dict =
      fmt::format("{{'descr': '<f8', 'fortran_order': False, 'shape': ({}, {}, {}, {}, {}, {})}}",
                  shape[0], shape[1], shape[2], shape[3], shape[4], shape[5]);
  Record block;
  block.bytes("\x93NUMPY");
  std::size_t padding = 64 - (dict.size() + 11) % 64;
  if (dict.size() + padding + 1 <= 0xFFFF) {
    block.bytes(std::string_view("\x01\x00", 2));
    block.u16(dict.size() + padding + 1);
  } else {
    // Format 2.0 has a 32-bit length, so its text starts two bytes later.
    padding = 64 - (dict.size() + 13) % 64;
    if (dict.size() + padding + 1 > 0xFFFFFFFF) {
      throw RunError(std::string(kNpyError) + "error formatting header: the header is too long");
    }
    block.bytes(std::string_view("\x02\x00", 2));
    block.u32(dict.size() + padding + 1);
  }
  block.bytes(dict);
  block.bytes(std::string(padding, ' '));
  block.bytes("\n");
  return block.data();
}

// Bytes of a .npy member: its header block and 8 per element; saturates at 2^64 - 1.
uint64_t npy_size(const std::string& header, const std::array<uint64_t, 6>& shape) {
  uint64_t size = 8;
  for (const uint64_t axis : shape) {
    if (__builtin_mul_overflow(size, axis, &size)) return UINT64_MAX;
  }
  if (__builtin_add_overflow(size, header.size(), &size)) return UINT64_MAX;
  return size;
}

void store_little_endian(const double* values, std::size_t count, unsigned char* out) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, values, count * sizeof(double));
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      const auto bits = std::bit_cast<uint64_t>(values[i]);
      for (int b = 0; b < 8; ++b) out[8 * i + b] = static_cast<unsigned char>(bits >> (8 * b));
    }
  }
}

// A raw deflate stream (no zlib wrapper), as zip method 8 stores it.
class Deflater {
 public:
  explicit Deflater(int level) : out_(std::make_unique<unsigned char[]>(kBufferSize)) {
    if (deflateInit2(&stream_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw RunError(kZipError);
    }
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater() { deflateEnd(&stream_); }

  // zlib's bound on the compressed size of `size` bytes fed with Z_NO_FLUSH and Z_FINISH.
  uint64_t bound(uint64_t size) {
    if (size > std::numeric_limits<uLong>::max()) return UINT64_MAX;
    return deflateBound(&stream_, static_cast<uLong>(size));
  }

  // Feeds `size` bytes (finishing the stream when `finish`); `sink(data, n)` gets the output.
  template <class Sink>
  void feed(const unsigned char* data, std::size_t size, bool finish, Sink&& sink) {
    stream_.next_in = const_cast<Bytef*>(data);  // zlib's API predates const
    stream_.avail_in = static_cast<uInt>(size);
    for (;;) {
      stream_.next_out = out_.get();
      stream_.avail_out = static_cast<uInt>(kBufferSize);
      const int rc = deflate(&stream_, finish ? Z_FINISH : Z_NO_FLUSH);
      if (rc == Z_STREAM_ERROR) throw RunError("deflate stream error");
      sink(out_.get(), kBufferSize - stream_.avail_out);
      if (finish ? rc == Z_STREAM_END : stream_.avail_in == 0 && stream_.avail_out != 0) return;
    }
  }

 private:
  std::unique_ptr<unsigned char[]> out_;
  z_stream stream_{};
};

struct Entry {
  std::string name;
  uint16_t method = 0;
  bool zip64 = false;  // sizes in a Zip64 field, decided before the member data
  uint32_t crc = 0;
  uint64_t compressed = 0;
  uint64_t uncompressed = 0;
  uint64_t offset = 0;  // of the local header
};

// Version needed to extract: 1.0 stored, 2.0 deflated, 4.5 with Zip64 sizes.
uint16_t version_needed(const Entry& e) {
  if (e.zip64) return 45;
  return e.method == 0 ? 10 : 20;
}

// The local header of `e` with its CRC and sizes as they stand. A Zip64 member has 0xFFFFFFFF
// in both 32-bit size fields and both sizes, uncompressed first, in a Zip64 field.
std::string local_header(const Entry& e) {
  Record local;
  local.u32(kLocalSignature);
  local.u16(version_needed(e));
  local.u16(0);  // flags: sizes are in this header, no data descriptor
  local.u16(e.method);
  local.u16(kDosTime);
  local.u16(kDosDate);
  local.u32(e.crc);
  local.u32(e.zip64 ? kZip64Marker : e.compressed);
  local.u32(e.zip64 ? kZip64Marker : e.uncompressed);
  local.u16(e.name.size());
  local.u16(e.zip64 ? 20 : 0);
  local.bytes(e.name);
  if (e.zip64) {
    local.u16(kZip64ExtraTag);
    local.u16(16);
    local.u64(e.uncompressed);
    local.u64(e.compressed);
  }
  return local.data();
}

// Writes a zip archive to a seekable file in one pass. Each local header is written with
// zero CRC and sizes and rewritten in place once its member data are out, so no data
// descriptor is needed. Whether a member's sizes need Zip64 fields is decided before its data, from
// its uncompressed size and, when deflated, zlib's bound on the compressed size. The destructor of
// an unfinished archive tries to close it off with a central directory of the complete members.
class ZipWriter {
 public:
  ZipWriter(FileDescriptor file, uint64_t level, const detail::ArchiveLimits& limits)
      : file_(std::move(file)),
        level_(static_cast<int>(level)),
        limits_(limits),
        buffer_(std::make_unique<unsigned char[]>(kBufferSize)) {}
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;
  ~ZipWriter();

  void add_npy(const std::string& name, const StackedArray& array);
  void finish();

 private:
  uint16_t method() const { return level_ == 0 ? 0 : 8; }

  void emit(const void* data, std::size_t size);
  void flush();
  void stream_member(const StackedArray& array, const std::string& header, Deflater* deflater,
                     Entry& entry);
  void patch_local_header(const Entry& entry);
  std::string central_directory(uint64_t cd_offset) const;

  FileDescriptor file_;
  int level_;
  detail::ArchiveLimits limits_;
  std::unique_ptr<unsigned char[]> buffer_;
  std::size_t used_ = 0;
  uint64_t position_ = 0;  // file offset of the next emitted byte
  std::vector<Entry> entries_;
  bool finished_ = false;
};

void ZipWriter::emit(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    if (used_ == kBufferSize) flush();
    const std::size_t n = std::min(size, kBufferSize - used_);
    std::memcpy(buffer_.get() + used_, bytes, n);
    used_ += n;
    position_ += n;
    bytes += n;
    size -= n;
  }
}

void ZipWriter::flush() {
  const std::size_t n = used_;
  used_ = 0;  // a failed write leaves the archive broken; nothing is retried
  write_all(file_.get(), buffer_.get(), n);
}

// Passes the .npy bytes through the method (`deflater`, or stored when null) into the file.
void ZipWriter::stream_member(const StackedArray& array, const std::string& header,
                              Deflater* deflater, Entry& entry) {
  uint32_t crc = static_cast<uint32_t>(crc32(0, Z_NULL, 0));
  const uint64_t data_start = position_;
  auto pass = [&](const unsigned char* data, std::size_t size, bool last) {
    entry.uncompressed += size;
    crc = static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(size)));
    if (deflater) {
      deflater->feed(data, size, last,
                     [this](const unsigned char* out, std::size_t n) { emit(out, n); });
    } else {
      emit(data, size);
    }
  };

  const auto* header_bytes = reinterpret_cast<const unsigned char*>(header.data());
  const bool elements = std::ranges::any_of(
      array.snapshots, [](const SnapshotArray& snapshot) { return !snapshot.data.empty(); });
  pass(header_bytes, header.size(), !elements);
  auto chunk = std::make_unique<unsigned char[]>(kChunkElements * sizeof(double));
  for (std::size_t i = 0; i < array.snapshots.size(); ++i) {
    const std::vector<double>& data = array.snapshots[i].data;
    const bool last_snapshot = i + 1 == array.snapshots.size();
    for (std::size_t first = 0; first < data.size(); first += kChunkElements) {
      const std::size_t n = std::min(kChunkElements, data.size() - first);
      store_little_endian(data.data() + first, n, chunk.get());
      pass(chunk.get(), n * sizeof(double), last_snapshot && first + n == data.size());
    }
  }
  flush();
  entry.crc = crc;
  entry.compressed = position_ - data_start;
}

void ZipWriter::add_npy(const std::string& name, const StackedArray& array) {
  Entry entry;
  entry.name = name;
  entry.method = method();
  entry.offset = position_;
  const std::string header = npy_header(array.shape);
  std::unique_ptr<Deflater> deflater;
  try {
    if (level_ != 0) deflater = std::make_unique<Deflater>(level_);
  } catch (const RunError& e) {
    throw_wrapped(std::string(kNpyError) + "I/O error: " + e.what());
  }
  // A size of exactly 0xFFFFFFFF already needs the Zip64 field: readers take that value as its
  // marker.
  const uint64_t size = npy_size(header, array.shape);
  entry.zip64 = size >= limits_.size || (deflater && deflater->bound(size) >= limits_.size);
  try {
    const std::string local = local_header(entry);
    emit(local.data(), local.size());
    flush();
  } catch (const RunError&) {
    throw_wrapped(kZipError);
  }

  try {
    stream_member(array, header, deflater.get(), entry);
  } catch (const RunError& e) {
    throw_wrapped(std::string(kNpyError) + "I/O error: " + e.what());
  }

  try {
    patch_local_header(entry);
  } catch (const RunError&) {
    throw_wrapped(kZipError);
  }
  entries_.push_back(std::move(entry));
}

// Rewrites the local header in place with the CRC and sizes. Its length does not change: a
// member that started without a Zip64 field must fit the 32-bit fields, which the decision from
// the npy size and zlib's bound guarantees; should it not, the member fails rather than carry
// truncated sizes.
void ZipWriter::patch_local_header(const Entry& entry) {
  if (!entry.zip64 && (entry.uncompressed >= limits_.size || entry.compressed >= limits_.size)) {
    throw RunError("Large file option has not been set");
  }
  const std::string patch = local_header(entry);
  std::size_t done = 0;
  while (done < patch.size()) {
    const ssize_t n = ::pwrite(file_.get(), patch.data() + done, patch.size() - done,
                               static_cast<off_t>(entry.offset + done));
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      throw RunError(kWriteZeroText);
    } else if (errno != EINTR) {
      throw os_error(errno);
    }
  }
}

// The central directory of the complete members and the end records, for an archive whose
// directory starts at `cd_offset`. Offsets from limits_.offset on go into Zip64 fields.
std::string ZipWriter::central_directory(uint64_t cd_offset) const {
  Record cd;
  for (const Entry& e : entries_) {
    const bool far = e.offset >= limits_.offset;
    // The Zip64 field holds, in this order, the uncompressed size, the compressed size and the
    // local header offset, each only when its 32-bit field holds the marker.
    Record zip64;
    if (e.zip64) {
      zip64.u64(e.uncompressed);
      zip64.u64(e.compressed);
    }
    if (far) zip64.u64(e.offset);
    const std::string& values = zip64.data();
    const uint16_t needed = version_needed(e);
    cd.u32(kCentralSignature);
    cd.u16(kMadeByUnix | needed);
    cd.u16(needed);
    cd.u16(0);
    cd.u16(e.method);
    cd.u16(kDosTime);
    cd.u16(kDosDate);
    cd.u32(e.crc);
    cd.u32(e.zip64 ? kZip64Marker : e.compressed);
    cd.u32(e.zip64 ? kZip64Marker : e.uncompressed);
    cd.u16(e.name.size());
    cd.u16(values.empty() ? 0 : 4 + values.size());
    cd.u16(0);  // comment length
    cd.u16(0);  // disk number
    cd.u16(0);  // internal attributes
    cd.u32(kUnixRegular0644);
    cd.u32(far ? kZip64Marker : e.offset);
    cd.bytes(e.name);
    if (!values.empty()) {
      cd.u16(kZip64ExtraTag);
      cd.u16(values.size());
      cd.bytes(values);
    }
  }
  const uint64_t cd_size = cd.data().size();
  const bool zip64 = cd_offset >= limits_.offset;
  if (zip64) {
    const uint64_t record_offset = cd_offset + cd_size;
    cd.u32(kZip64EndSignature);
    cd.u64(44);  // size of the rest of this record
    cd.u16(kMadeByUnix | 45);
    cd.u16(45);
    cd.u32(0);
    cd.u32(0);
    cd.u64(entries_.size());
    cd.u64(entries_.size());
    cd.u64(cd_size);
    cd.u64(cd_offset);
    cd.u32(kZip64LocatorSignature);
    cd.u32(0);
    cd.u64(record_offset);
    cd.u32(1);  // total number of disks
  }
  cd.u32(kEndSignature);
  cd.u16(0);
  cd.u16(0);
  cd.u16(entries_.size());
  cd.u16(entries_.size());
  cd.u32(cd_size);
  cd.u32(zip64 ? kZip64Marker : cd_offset);
  cd.u16(0);  // comment length
  return cd.data();
}

void ZipWriter::finish() {
  try {
    const std::string tail = central_directory(position_);
    emit(tail.data(), tail.size());
    flush();
    finished_ = true;  // complete, whatever close() says: nothing is left to close off
    file_.close();
  } catch (const RunError&) {
    throw_wrapped(kZipError);
  }
}

ZipWriter::~ZipWriter() {
  if (finished_) return;
  // Close off what was written: the directory of the complete members goes where the
  // file position stands now.
  try {
    const off_t end = ::lseek(file_.get(), 0, SEEK_CUR);
    if (end < 0) throw os_error(errno);
    const std::string tail = central_directory(static_cast<uint64_t>(end));
    write_all(file_.get(), tail.data(), tail.size());
  } catch (const RunError& e) {
    const std::string note = fmt::format("ZipWriter drop failed: {}\n", e.what());
    [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, note.data(), note.size());
  } catch (...) {  // NOLINT(bugprone-empty-catch): a destructor reports nothing more
  }
}

// The parent of a path as mkdir -p walks it: "a/b/" -> "a", "a" -> "", "/a" -> "/";
// nullopt for the root.
std::optional<std::string> parent_directory(const std::string& path) {
  std::size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return std::nullopt;  // "/" or "//"
  const std::size_t slash = path.find_last_of('/', end);
  if (slash == std::string::npos) return std::string();
  const std::size_t keep = path.find_last_not_of('/', slash);
  if (keep == std::string::npos) return std::string("/");
  return path.substr(0, keep + 1);
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir(path), recorded in `made` (when given) if it makes the folder. 0, or the error number.
int make_directory(const std::string& path, MadeDirectories* made) {
  // Recorded before the folder exists, so that a folder made is never left out of the record.
  if (made != nullptr) made->paths.push_back(path);
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  const int err = errno;
  if (made != nullptr) made->paths.pop_back();
  return err;
}

// Throws os_error; a directory that exists (or appears meanwhile) counts as created.
void make_directories(const std::string& path, MadeDirectories* made) {
  if (path.empty()) return;
  int err = make_directory(path, made);
  if (err == 0) return;
  if (err != ENOENT) {
    if (is_directory(path)) return;
    throw os_error(err);
  }
  const std::optional<std::string> parent = parent_directory(path);
  if (!parent) throw RunError("failed to create whole tree");
  make_directories(*parent, made);
  err = make_directory(path, made);
  if (err == 0) return;
  if (is_directory(path)) return;
  throw os_error(err);
}

}  // namespace

StackedArray stack_snapshots(const std::vector<SnapshotArray>& snapshots,
                             const std::optional<std::array<uint64_t, 5>>& shape_hint) {
  const std::array<uint64_t, 5> inner =
      snapshots.empty() ? shape_hint.value_or(std::array<uint64_t, 5>{0, 0, 0, 0, 3})
                        : snapshots.front().shape;
  StackedArray out;
  out.shape[0] = snapshots.size();
  std::copy(inner.begin(), inner.end(), out.shape.begin() + 1);

  // The element count, zero axes left out, must fit a signed 64-bit count.
  uint64_t product = 1;
  for (const uint64_t axis : out.shape) {
    if (axis == 0) continue;
    if (__builtin_mul_overflow(product, axis, &product) || product > INT64_MAX) {
      throw RunError("ShapeError/Overflow: arithmetic overflow");
    }
  }
  uint64_t per_snapshot = 1;
  for (const uint64_t axis : inner) per_snapshot *= axis;  // bounded by the check above
  for (const SnapshotArray& s : snapshots) {
    if (s.shape != inner || s.data.size() != per_snapshot) {
      throw RunError("ShapeError/IncompatibleShape: incompatible shapes");
    }
  }
  out.snapshots = snapshots;
  return out;
}

namespace detail {

void write_snapshots(const std::string& path, const std::vector<SnapshotArray>& equil,
                     const std::vector<SnapshotArray>& steps, uint64_t compression_level,
                     const ArchiveLimits& limits) {
  std::optional<std::array<uint64_t, 5>> hint;
  if (!equil.empty()) {
    hint = equil.front().shape;
  } else if (!steps.empty()) {
    hint = steps.front().shape;
  }
  const StackedArray e = stack_snapshots(equil, hint);
  const StackedArray s = stack_snapshots(steps, hint);
  if (compression_level > 9) {
    throw RunError(fmt::format("compression level {} is not between 0 and 9", compression_level));
  }

  ZipWriter zip(FileDescriptor(open_for_writing(path)), compression_level, limits);
  zip.add_npy("equil.npy", e);
  zip.add_npy("steps.npy", s);
  zip.finish();
}

}  // namespace detail

void write_snapshots(const std::string& path, const std::vector<SnapshotArray>& equil,
                     const std::vector<SnapshotArray>& steps, uint64_t compression_level) {
  detail::write_snapshots(path, equil, steps, compression_level, detail::ArchiveLimits{});
}

void MadeDirectories::remove() noexcept {
  // rmdir takes a folder only while it is empty: one that has got an entry meanwhile stays, and
  // so do the folders above it.
  for (auto it = paths.rbegin(); it != paths.rend(); ++it) ::rmdir(it->c_str());
  paths.clear();
}

void create_snapshot_directory(const std::string& directory, MadeDirectories* made) {
  try {
    make_directories(directory, made);
  } catch (const RunError&) {
    throw_wrapped("Failed to create snapshot directory: " + directory);
  }
}

namespace {

// "T_{T:.4}"
std::string archive_stem(double temperature) {
  std::string stem("T_");
  stem += text::fixed(temperature, 4);
  return stem;
}

std::string archive_path(const std::string& directory, const std::string& stem) {
  return directory.empty() ? stem + ".npz" : directory + "/" + stem + ".npz";
}

}  // namespace

std::string snapshot_path(const std::string& directory, double temperature) {
  return archive_path(directory, archive_stem(temperature));
}

std::vector<std::string> snapshot_paths(const std::string& directory,
                                        const std::vector<double>& temperatures) {
  // A plain stem has no '_' after "T_" and a suffixed one has, so no suffixed name can meet a
  // plain one; suffixed names of different temperatures differ before the suffix.
  std::unordered_map<std::string, uint64_t> seen;
  std::vector<std::string> paths;
  paths.reserve(temperatures.size());
  for (const double T : temperatures) {
    std::string stem = archive_stem(T);
    const uint64_t earlier = seen[stem]++;
    if (earlier > 0) stem += fmt::format("_{}", earlier);
    paths.push_back(archive_path(directory, stem));
  }
  return paths;
}

}  // namespace tarnuq
