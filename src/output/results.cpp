#include "output/results.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <string_view>

#include "output/output_file.hpp"
#include "run_error.hpp"
#include "text.hpp"

namespace tarnuq {
namespace {

constexpr std::size_t kNarrow = 12;  // temperatures, energies, magnetizations
constexpr std::size_t kWide = 24;    // susceptibilities

// Appends `field` padded with spaces on the right to `width`; a longer field is kept whole.
void append_padded(std::string& out, std::string_view field, std::size_t width) {
  out += field;
  if (field.size() < width) out.append(width - field.size(), ' ');
}

// Six decimals, or six significant digits in exponent form for magnitudes >= 1e6 and
// non-zero magnitudes < 1e-4. Infinities take the exponent branch, NaN the fixed one.
std::string number_text(double x) {
  const double magnitude = std::fabs(x);
  if (magnitude >= 1e6 || (x != 0.0 && magnitude < 1e-4)) return text::scientific(x, 5);
  return text::fixed(x, 6);
}

void append_value(std::string& out, double x, std::size_t width) {
  out += '\t';
  append_padded(out, number_text(x), width);
}

void append_values(std::string& out, const std::optional<std::vector<double>>& values,
                   std::size_t width) {
  if (!values) return;
  for (const double x : *values) append_value(out, x, width);
}

void append_optional(std::string& out, const std::optional<double>& value, std::size_t width) {
  if (value) append_value(out, *value, width);
}

// One column per group: prefix, the group's position from 0, suffix.
void append_group_columns(std::string& out, bool on, uint64_t group_count, std::string_view prefix,
                          std::string_view suffix, std::size_t width) {
  if (!on) return;
  for (uint64_t g = 0; g < group_count; ++g) {
    out += '\t';
    append_padded(out, fmt::format("{}{}{}", prefix, g, suffix), width);
  }
}

// Results writer with an 8 KiB buffer. Bytes that a failed write could not hand over stay
// buffered, and the destructor tries once more to write them (ignoring any failure).
class BufferedFile {
 public:
  explicit BufferedFile(FileDescriptor file) : file_(std::move(file)) {}
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;
  ~BufferedFile() {
    try {
      flush();
    } catch (...) {  // NOLINT(bugprone-empty-catch): the caller already has the first error
    }
  }

  void write(std::string_view bytes) {
    if (bytes.size() > kCapacity - used_) flush();
    if (bytes.size() >= kCapacity) {
      write_all(file_.get(), bytes.data(), bytes.size());
      return;
    }
    std::memcpy(buffer_ + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
  }

  // Flushes, then closes the file with its result checked.
  void close() {
    flush();
    file_.close();
  }

  void flush() {
    std::size_t done = 0;
    try {
      while (done < used_) done += write_some(file_.get(), buffer_ + done, used_ - done);
    } catch (...) {
      std::memmove(buffer_, buffer_ + done, used_ - done);
      used_ -= done;
      throw;
    }
    used_ = 0;
  }

 private:
  static constexpr std::size_t kCapacity = 8192;
  FileDescriptor file_;
  std::size_t used_ = 0;
  char buffer_[kCapacity];
};

}  // namespace

std::string results_header(const ObservableSelection& s) {
  std::string out;
  append_padded(out, "#T(K)", kNarrow);
  const struct {
    bool on;
    std::string_view name;
    std::size_t width;
  } scalars[] = {
      {s.energy, "Energy(eV)", kNarrow},
      {s.heat_capacity, "$C$(eV/K)", kNarrow},
      {s.magnetization, "M($\\mu_B$)", kNarrow},
      {s.susceptibility, "$\\chi$($\\mu_B^2/eV$)", kWide},
      {s.magnetization_abs, "|M|($\\mu_B$)", kNarrow},
      {s.susceptibility_abs, "$|\\chi|$($\\mu_B^2/eV$)", kWide},
  };
  for (const auto& column : scalars) {
    if (!column.on) continue;
    out += '\t';
    append_padded(out, column.name, column.width);
  }
  const uint64_t n = s.group_count;
  append_group_columns(out, s.group_magnetization, n, "M$_", "$($\\mu_B$)", kNarrow);
  append_group_columns(out, s.group_susceptibility, n, "$\\chi_", "(\\mu_B^2/eV$)", kWide);
  append_group_columns(out, s.group_magnetization_abs, n, "|M|_", "($\\mu_B$)", kNarrow);
  append_group_columns(out, s.group_susceptibility_abs, n, "$|\\chi|_", "(\\mu_B^2/eV$)", kWide);
  return out;
}

std::string results_row(const TemperatureResult& r) {
  std::string out;
  append_padded(out, number_text(r.T), kNarrow);
  append_optional(out, r.energy, kNarrow);
  append_optional(out, r.heat_capacity, kNarrow);
  append_optional(out, r.magnetization, kNarrow);
  append_optional(out, r.susceptibility, kWide);
  append_optional(out, r.magnetization_abs, kNarrow);
  append_optional(out, r.susceptibility_abs, kWide);
  append_values(out, r.group_magnetization, kNarrow);
  append_values(out, r.group_susceptibility, kWide);
  append_values(out, r.group_magnetization_abs, kNarrow);
  append_values(out, r.group_susceptibility_abs, kWide);
  return out;
}

void write_results(const std::string& savefile, const ObservableSelection& selection,
                   const std::vector<TemperatureResult>& results) {
  BufferedFile out{FileDescriptor(open_for_writing(savefile))};
  std::string line = results_header(selection);
  line += '\n';
  out.write(line);
  for (const TemperatureResult& result : results) {
    line = results_row(result);
    line += '\n';
    out.write(line);
  }
  out.close();
}

}  // namespace tarnuq
