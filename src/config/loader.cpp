// Configuration loading: the TOML text is parsed by toml++ and then read field by field into
// the records of config.hpp, with the defaults, the value checks and the messages of a
// derive-style deserializer. This is the only translation unit that includes toml++.
#include "config/loader.hpp"

// toml++ header-only, TOML 1.1 syntax, errors as values (parse_result).
// Its internal assertions fire on some malformed texts ("[grid+]", a date followed by a number)
// that the parser then reports or tolerates; release builds compile them out, and a debug
// build must not abort the host on such input either.
// clang-format off
#define TOML_HEADER_ONLY 1
#define TOML_ENABLE_UNRELEASED_FEATURES 1
#define TOML_EXCEPTIONS 0
#define TOML_ASSERT(expr) static_assert(true)
#include <toml++/toml.h>
// clang-format on

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "config/toml_guard.hpp"
#include "config/toml_report.hpp"
#include "run_error.hpp"
#include "text.hpp"
#include "utf8.hpp"

namespace tarnuq {
namespace {

// A loading error: its message, where it points (none: the whole document) and the table keys
// that lead to the offending value (none for an error of the text's syntax).
struct LoadFailure {
  std::string message;
  std::optional<TextSpan> span;
  std::vector<std::string> path;
};

std::optional<TextSpan> span_of(const toml::source_region& region) {
  if (!region.begin) return std::nullopt;
  return TextSpan{{region.begin.line, region.begin.column}, {region.end.line, region.end.column}};
}

// A value as a derive-style deserializer describes it in "invalid type: {}, expected {}".
std::string describe(const toml::node& v) {
  switch (v.type()) {
    case toml::node_type::string:
      return "string " + quoted(v.as_string()->get());
    case toml::node_type::integer:
      return fmt::format("integer `{}`", v.as_integer()->get());
    case toml::node_type::floating_point: {
      // Display form of the float, with ".0" added to a finite value that shows no point.
      const double x = v.as_floating_point()->get();
      std::string shown = text::plain(x);
      if (std::isfinite(x) && shown.find('.') == std::string::npos) shown += ".0";
      return fmt::format("floating point `{}`", shown);
    }
    case toml::node_type::boolean:
      return fmt::format("boolean `{}`", v.as_boolean()->get());
    case toml::node_type::array:
      return "sequence";
    default:
      return "map";  // tables and date-times
  }
}

bool is_date_time(const toml::node& v) { return v.is_date() || v.is_time() || v.is_date_time(); }

// The kind name in "expected table, found {}".
std::string_view kind_name(const toml::node& v) {
  switch (v.type()) {
    case toml::node_type::string:
      return "string";
    case toml::node_type::integer:
      return "integer";
    case toml::node_type::floating_point:
      return "float";
    case toml::node_type::boolean:
      return "boolean";
    case toml::node_type::array:
      return "array";
    case toml::node_type::table:
      return "table";
    default:
      return "datetime";
  }
}

// Walks the document; keeps the key path of the value being read so that a failure names it.
class Reader {
 public:
  // Pushes one table key for the lifetime of the scope. Array elements (list items and the
  // positions of a section in array form) add nothing: the path names keys only.
  class Scope {
   public:
    Scope(Reader& r, std::string key) : r_(r) { r_.path_.push_back(std::move(key)); }
    ~Scope() { r_.path_.pop_back(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Reader& r_;
  };

  [[noreturn]] void fail(std::optional<TextSpan> span, std::string message) const {
    throw LoadFailure{std::move(message), span, path_};
  }
  [[noreturn]] void fail(const toml::node& at, std::string message) const {
    fail(span_of(at.source()), std::move(message));
  }
  [[noreturn]] void invalid_type(const toml::node& at, std::string_view expected) const {
    fail(at, fmt::format("invalid type: {}, expected {}", describe(at), expected));
  }

 private:
  std::vector<std::string> path_;
};

// ---- value readers ----------------------------------------------------------------------

uint64_t read_unsigned(Reader& r, const toml::node& v, std::string_view expected) {
  // toml++ keeps integers to signed 64 bits, so every integer is either negative or fits.
  const auto* i = v.as_integer();
  if (i == nullptr) r.invalid_type(v, expected);
  if (i->get() < 0) {
    r.fail(v, fmt::format("invalid value: integer `{}`, expected {}", i->get(), expected));
  }
  return static_cast<uint64_t>(i->get());
}

uint64_t read_usize(Reader& r, const toml::node& v) { return read_unsigned(r, v, "usize"); }

uint64_t read_u64(Reader& r, const toml::node& v) { return read_unsigned(r, v, "u64"); }

int64_t read_isize(Reader& r, const toml::node& v) {
  const auto* i = v.as_integer();
  if (i == nullptr) r.invalid_type(v, "isize");
  return i->get();
}

double read_f64(Reader& r, const toml::node& v) {
  if (const auto* f = v.as_floating_point()) return f->get();
  // Nearest double, as a cast from a 64-bit integer rounds.
  if (const auto* i = v.as_integer()) return static_cast<double>(i->get());
  r.invalid_type(v, "f64");
}

bool read_bool(Reader& r, const toml::node& v) {
  const auto* b = v.as_boolean();
  if (b == nullptr) r.invalid_type(v, "a boolean");
  return b->get();
}

std::string read_string(Reader& r, const toml::node& v) {
  const auto* s = v.as_string();
  if (s == nullptr) r.invalid_type(v, "a string");
  return s->get();
}

template <class T>
using ValueReader = T (*)(Reader&, const toml::node&);

template <class T>
std::vector<T> read_list(Reader& r, const toml::node& v, ValueReader<T> element) {
  const auto* a = v.as_array();
  if (a == nullptr) r.invalid_type(v, "a sequence");
  std::vector<T> out;
  out.reserve(a->size());
  for (size_t i = 0; i < a->size(); ++i) {
    out.push_back(element(r, (*a)[i]));
  }
  return out;
}

// N elements read in order; elements after the N-th are dropped unread.
template <class T, size_t N>
std::array<T, N> read_fixed(Reader& r, const toml::node& v, ValueReader<T> element) {
  const std::string expected = fmt::format("an array of length {}", N);
  const auto* a = v.as_array();
  if (a == nullptr) r.invalid_type(v, expected);
  std::array<T, N> out{};
  for (size_t i = 0; i < N; ++i) {
    if (i >= a->size())
      r.fail(v, fmt::format("invalid length {}, expected {}", a->size(), expected));
    out[i] = element(r, (*a)[i]);
  }
  return out;
}

std::array<uint64_t, 3> read_usize3(Reader& r, const toml::node& v) {
  return read_fixed<uint64_t, 3>(r, v, read_usize);
}
std::array<int64_t, 3> read_isize3(Reader& r, const toml::node& v) {
  return read_fixed<int64_t, 3>(r, v, read_isize);
}
std::array<bool, 3> read_bool3(Reader& r, const toml::node& v) {
  return read_fixed<bool, 3>(r, v, read_bool);
}
Vec3 read_vec3(Reader& r, const toml::node& v) { return read_fixed<double, 3>(r, v, read_f64); }
Cell read_cell(Reader& r, const toml::node& v) { return read_fixed<Vec3, 3>(r, v, read_vec3); }
std::array<double, 2> read_f64_pair(Reader& r, const toml::node& v) {
  return read_fixed<double, 2>(r, v, read_f64);
}
std::vector<double> read_f64_list(Reader& r, const toml::node& v) {
  return read_list<double>(r, v, read_f64);
}
std::vector<Vec3> read_vec3_list(Reader& r, const toml::node& v) {
  return read_list<Vec3>(r, v, read_vec3);
}
std::vector<uint64_t> read_usize_list(Reader& r, const toml::node& v) {
  return read_list<uint64_t>(r, v, read_usize);
}
std::vector<uint64_t> read_u64_list(Reader& r, const toml::node& v) {
  return read_list<uint64_t>(r, v, read_u64);
}
std::vector<std::vector<uint64_t>> read_groups(Reader& r, const toml::node& v) {
  return read_list<std::vector<uint64_t>>(r, v, read_usize_list);
}
std::vector<std::array<int64_t, 3>> read_offsets(Reader& r, const toml::node& v) {
  return read_list<std::array<int64_t, 3>>(r, v, read_isize3);
}

// ---- enums and temperature ranges -------------------------------------------------------

// The string form ("wolff") or the table form ({ wolff = [] }, { wolff = {} }, or a table
// header) of an enum.
template <class E>
E read_enum(Reader& r, const toml::node& v, std::optional<E> (*variant)(std::string_view),
            std::string (*unknown)(std::string_view)) {
  if (const auto* s = v.as_string()) {
    const std::optional<E> e = variant(s->get());
    if (!e) r.fail(v, unknown(s->get()));
    return *e;
  }
  const auto* t = v.as_table();
  if (t == nullptr) r.fail(v, "wanted string or table");
  if (t->empty()) r.fail(v, "wanted exactly 1 element, found 0 elements");
  if (t->size() > 1) r.fail(v, "wanted exactly 1 element, more than 1 element");
  const auto entry = t->begin();
  const toml::key& key = entry->first;
  const toml::node& inner = entry->second;
  const std::optional<E> e = variant(key.str());
  if (!e) r.fail(span_of(key.source()), unknown(key.str()));
  if (const auto* a = inner.as_array()) {
    if (!a->empty()) r.fail(inner, "expected empty array");
  } else if (const auto* it = inner.as_table()) {
    if (!it->empty()) r.fail(inner, "expected empty table");
  } else {
    r.fail(inner, fmt::format("expected table, found {}", kind_name(inner)));
  }
  return *e;
}

Model deserialize_model(Reader& r, const toml::node& v) {
  return read_enum<Model>(r, v, model_variant, unknown_model);
}
Algorithm deserialize_algorithm(Reader& r, const toml::node& v) {
  return read_enum<Algorithm>(r, v, algorithm_variant, unknown_algorithm);
}
InitialState deserialize_initial_state(Reader& r, const toml::node& v) {
  return read_enum<InitialState>(r, v, initial_state_variant, unknown_initial_state);
}

// The keys of a `temperature_range` element given as a table, in field order.
constexpr std::string_view kTemperatureRangeKeys[] = {"start", "end", "step"};

TemperatureRange read_temperature_range(Reader& r, const toml::node& v) {
  TemperatureRange range;
  double TemperatureRange::*const fields[] = {&TemperatureRange::start, &TemperatureRange::end,
                                              &TemperatureRange::step};
  const auto& names = kTemperatureRangeKeys;
  if (const auto* t = v.as_table()) {
    bool seen[3] = {false, false, false};
    for (const auto& [key, value] : *t) {
      for (size_t f = 0; f < 3; ++f) {
        if (key.str() != names[f]) continue;
        Reader::Scope scope(r, std::string(names[f]));
        range.*fields[f] = read_f64(r, value);
        seen[f] = true;
      }
    }
    for (size_t f = 0; f < 3; ++f) {
      if (!seen[f]) r.fail(v, fmt::format("missing field `{}`", names[f]));
    }
    return range;
  }
  if (const auto* a = v.as_array()) {
    for (size_t f = 0; f < 3; ++f) {
      if (f >= a->size()) {
        r.fail(v, fmt::format("invalid length {}, expected struct TemperatureRange with 3 elements",
                              a->size()));
      }
      range.*fields[f] = read_f64(r, (*a)[f]);
    }
    return range;
  }
  // A date-time reads as a table whose one key is not a field.
  if (is_date_time(v)) r.fail(v, "missing field `start`");
  r.invalid_type(v, "struct TemperatureRange");
}

std::vector<TemperatureRange> deserialize_temperature_range(Reader& r, const toml::node& v) {
  return read_list<TemperatureRange>(r, v, read_temperature_range);
}

// ---- records ----------------------------------------------------------------------------

// One field of a record, in declaration order. `required` fields must be present in the table
// form; `positional` ones must be reached by the array form (the rest take their default or
// stay absent when the array ends early).
template <class R>
struct Field {
  std::string_view key;
  void (*read)(Reader&, const toml::node&, R&);
  bool required;
  bool positional;
};

// Reads a section value: a table by key in the document's (byte) order, an array by position,
// a date-time as a table without declared keys. `out` arrives holding every default.
template <class R>
void read_record(Reader& r, const toml::node& v, std::string_view name,
                 std::span<const Field<R>> fields, R& out, std::optional<TextSpan> table_span) {
  std::vector<bool> seen(fields.size(), false);
  const auto missing_check = [&] {
    for (size_t f = 0; f < fields.size(); ++f) {
      if (fields[f].required && !seen[f]) {
        r.fail(table_span, fmt::format("missing field `{}`", fields[f].key));
      }
    }
  };
  if (const auto* t = v.as_table()) {
    for (const auto& [key, value] : *t) {
      for (size_t f = 0; f < fields.size(); ++f) {
        if (key.str() != fields[f].key) continue;
        Reader::Scope scope(r, std::string(fields[f].key));
        fields[f].read(r, value, out);
        seen[f] = true;
      }
    }
    missing_check();
    return;
  }
  if (const auto* a = v.as_array()) {
    for (size_t f = 0; f < fields.size(); ++f) {
      if (f < a->size()) {
        fields[f].read(r, (*a)[f], out);
      } else if (fields[f].positional) {
        r.fail(v, fmt::format("invalid length {}, expected struct {} with {} elements", f, name,
                              fields.size()));
      }
    }
    return;
  }
  if (is_date_time(v)) {
    missing_check();
    return;
  }
  r.invalid_type(v, fmt::format("struct {}", name));
}

template <class R>
R read_section(Reader& r, const toml::node& v, std::string_view name,
               std::span<const Field<R>> fields) {
  R out{};
  read_record(r, v, name, fields, out, span_of(v.source()));
  return out;
}

// Field readers store into the record member named by the key.
#define TARNUQ_FIELD(R, key, expr, required, positional)                                   \
  Field<R> {                                                                               \
#key, [](Reader & r, const toml::node& v, R& out) { out.key = expr(r, v); }, required, \
                                                                              positional   \
  }

const Field<Simulation> kSimulationFields[] = {
    TARNUQ_FIELD(Simulation, initial_state, deserialize_initial_state, true, true),
    TARNUQ_FIELD(Simulation, model, deserialize_model, true, true),
    TARNUQ_FIELD(Simulation, equilibration_steps, read_usize, true, true),
    TARNUQ_FIELD(Simulation, measurement_steps, read_usize, true, true),
    TARNUQ_FIELD(Simulation, temperatures, read_f64_list, false, false),
    TARNUQ_FIELD(Simulation, temperature_range, deserialize_temperature_range, false, false),
    TARNUQ_FIELD(Simulation, num_threads, read_usize, true, true),
    TARNUQ_FIELD(Simulation, pt_interval, read_usize, false, false),
    TARNUQ_FIELD(Simulation, algorithm, deserialize_algorithm, true, true),
    TARNUQ_FIELD(Simulation, boltzmann_constant, read_f64, false, false),
};

const Field<Grid> kGridFields[] = {
    TARNUQ_FIELD(Grid, dimensions, read_usize3, true, true),
    TARNUQ_FIELD(Grid, sublattices, read_usize, true, true),
    TARNUQ_FIELD(Grid, spin_magnitudes, read_f64_list, true, true),
    TARNUQ_FIELD(Grid, periodic_boundary, read_bool3, true, true),
};

// In the array form every key of `structure` must be given.
const Field<StructureConf> kStructureFields[] = {
    TARNUQ_FIELD(StructureConf, file, read_string, false, true),
    TARNUQ_FIELD(StructureConf, format, read_string, false, true),
    TARNUQ_FIELD(StructureConf, cell, read_cell, false, true),
    TARNUQ_FIELD(StructureConf, positions, read_vec3_list, false, true),
    TARNUQ_FIELD(StructureConf, tolerance, read_f64, false, true),
    TARNUQ_FIELD(StructureConf, magnetic_indices, read_u64_list, false, true),
};

const Field<Output> kOutputFields[] = {
    TARNUQ_FIELD(Output, savefile, read_string, false, false),
    TARNUQ_FIELD(Output, energy, read_bool, false, false),
    TARNUQ_FIELD(Output, heat_capacity, read_bool, false, false),
    TARNUQ_FIELD(Output, magnetization, read_bool, false, false),
    TARNUQ_FIELD(Output, susceptibility, read_bool, false, false),
    TARNUQ_FIELD(Output, magnetization_abs, read_bool, false, false),
    TARNUQ_FIELD(Output, susceptibility_abs, read_bool, false, false),
    TARNUQ_FIELD(Output, group_magnetization, read_bool, false, false),
    TARNUQ_FIELD(Output, group_susceptibility, read_bool, false, false),
    TARNUQ_FIELD(Output, group_magnetization_abs, read_bool, false, false),
    TARNUQ_FIELD(Output, group_susceptibility_abs, read_bool, false, false),
    TARNUQ_FIELD(Output, group, read_groups, false, false),
    TARNUQ_FIELD(Output, stats_interval, read_usize, false, false),
    TARNUQ_FIELD(Output, progress_bar, read_bool, false, false),
    TARNUQ_FIELD(Output, progress_log_interval, read_usize, false, false),
};

const Field<Snapshots> kSnapshotsFields[] = {
    TARNUQ_FIELD(Snapshots, equilibration_interval, read_usize, false, false),
    TARNUQ_FIELD(Snapshots, measurement_interval, read_usize, false, false),
    TARNUQ_FIELD(Snapshots, compression_level, read_usize, false, false),
    TARNUQ_FIELD(Snapshots, save_directory, read_string, false, false),
};

const Field<Exchange> kExchangeFields[] = {
    TARNUQ_FIELD(Exchange, from_sublattice, read_usize, false, false),
    TARNUQ_FIELD(Exchange, to_sublattice, read_usize, false, false),
    TARNUQ_FIELD(Exchange, offsets, read_offsets, false, false),
    TARNUQ_FIELD(Exchange, neighbor_order, read_usize, false, false),
    TARNUQ_FIELD(Exchange, distance_range, read_f64_pair, false, false),
    TARNUQ_FIELD(Exchange, strength, read_f64, true, true),
};

const Field<Anisotropy> kAnisotropyFields[] = {
    TARNUQ_FIELD(Anisotropy, axis, read_vec3_list, true, true),
    TARNUQ_FIELD(Anisotropy, strength, read_f64_list, true, true),
};

Grid read_grid(Reader& r, const toml::node& v) {
  return read_section<Grid>(r, v, "Grid", kGridFields);
}
Simulation read_simulation(Reader& r, const toml::node& v) {
  return read_section<Simulation>(r, v, "Simulation", kSimulationFields);
}
StructureConf read_structure(Reader& r, const toml::node& v) {
  return read_section<StructureConf>(r, v, "StructureConf", kStructureFields);
}
Output read_output(Reader& r, const toml::node& v) {
  return read_section<Output>(r, v, "Output", kOutputFields);
}
Snapshots read_snapshots(Reader& r, const toml::node& v) {
  return read_section<Snapshots>(r, v, "Snapshots", kSnapshotsFields);
}
Exchange read_exchange(Reader& r, const toml::node& v) {
  return read_section<Exchange>(r, v, "Exchange", kExchangeFields);
}
Anisotropy read_anisotropy(Reader& r, const toml::node& v) {
  return read_section<Anisotropy>(r, v, "Anisotropy", kAnisotropyFields);
}
std::vector<Exchange> read_exchange_list(Reader& r, const toml::node& v) {
  return read_list<Exchange>(r, v, read_exchange);
}

const Field<Config> kConfigFields[] = {
    TARNUQ_FIELD(Config, grid, read_grid, true, true),
    TARNUQ_FIELD(Config, simulation, read_simulation, true, true),
    TARNUQ_FIELD(Config, structure, read_structure, false, false),
    TARNUQ_FIELD(Config, output, read_output, true, true),
    TARNUQ_FIELD(Config, snapshots, read_snapshots, false, false),
    TARNUQ_FIELD(Config, exchange, read_exchange_list, true, true),
    TARNUQ_FIELD(Config, anisotropy, read_anisotropy, false, false),
};

#undef TARNUQ_FIELD

template <class R>
TableKeys keys_of(std::string_view table, std::span<const Field<R>> fields) {
  TableKeys out{table, {}};
  for (const Field<R>& f : fields) out.keys.push_back(f.key);
  return out;
}

// A syntax error found by toml++ in the text or its stand-in.
LoadFailure parse_failure(const toml::parse_error& e, const StandIns* stand_ins = nullptr) {
  const std::string message = repair_recorded_key(e.description());
  return {stand_ins ? stand_ins->restore_message(message) : message, span_of(e.source()), {}};
}

TextPosition position_of(const toml::parse_error& e) {
  return {e.source().begin.line, e.source().begin.column};
}

// Whether toml++ refused a table header as a redefinition, which it finds only after reading the
// header's whole line.
bool is_header_redefinition(const toml::parse_error& e) {
  return e.description().starts_with("Error while parsing table header: cannot ");
}

// The offset just past the line break of the line that holds byte `offset`.
size_t line_end(std::string_view text, size_t offset) {
  const size_t nl = text.find('\n', offset);
  return nl == std::string_view::npos ? text.size() : nl + 1;
}

LoadFailure refused_at(std::string_view text, size_t offset, std::string_view message) {
  const TextPosition at = position_at(text, offset);
  return {std::string(message), TextSpan{at, at}, {}};
}

// Whether toml++ refused a text because it ended, which a text cut short does where it goes on.
bool is_end_of_text(const LoadFailure& failure) {
  return failure.message.ends_with(": encountered end-of-file");
}

// Puts back the characters whose stand-ins the parsed text held, in every string of `node`.
void restore_strings(toml::node& node, const StandIns& stand_ins) {
  if (auto* s = node.as_string()) {
    s->get() = stand_ins.restore(s->get());
  } else if (auto* a = node.as_array()) {
    for (toml::node& element : *a) restore_strings(element, stand_ins);
  } else if (auto* t = node.as_table()) {
    for (auto&& [key, value] : *t) restore_strings(value, stand_ins);
  }
}

// Parses the text so that toml++ meets no construct nested too deep for it and no non-ASCII
// character where its character tests misbehave (see toml_guard.hpp); throws the LoadFailure of
// the first error.
toml::parse_result parse_document(std::string_view text) {
  if (const std::optional<size_t> deep = find_excess_nesting(text)) {
    // The text before the construct, which toml++ can take, is parsed alone the same way: its
    // first error is the text's, with the position and message it has there, unless it only
    // says that this part ends where the text goes on.
    try {
      parse_document(text.substr(0, *deep));
    } catch (const LoadFailure& failure) {
      if (!is_end_of_text(failure)) throw;
    }
    throw refused_at(text, *deep, excess_nesting_message());
  }
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    toml::parse_result parsed = toml::parse(text);
    if (!parsed) throw parse_failure(parsed.error());
    return parsed;
  }

  const std::optional<StandIns> stand_ins = StandIns::for_text(text);
  if (!stand_ins) throw LoadFailure{std::string(kTooManyCharactersMessage), std::nullopt, {}};
  const NonAsciiPlaces places = locate_non_ascii(text);
  constexpr size_t kNowhere = std::string_view::npos;
  const size_t bare = places.bare.value_or(kNowhere);

  // The stand-in text shows where the text stops being safe to parse as it is: at the first
  // error the stand-ins meet, or at a non-ASCII character outside strings (the stand-ins pass as
  // bare keys, which TOML 1.1 keeps to ASCII).
  const toml::parse_result trial = toml::parse(stand_ins->replace_all(text));
  const size_t stop = trial ? kNowhere : offset_at(text, position_of(trial.error()));
  const size_t first = std::min(bare, stop);
  if (!trial && !utf8::valid(text)) {
    // toml++ decodes blocks of the text ahead of its parse and reports a broken sequence where
    // it lies, so that parse may have stopped well before `stop`: the text is not parsed.
    if (bare < stop) throw refused_at(text, bare, kBareNonAsciiMessage);
    throw parse_failure(trial.error(), &*stand_ins);
  }

  // The text itself up to there, with its strings as written; keys that only an escape makes
  // equal (such as "é" and "\u00e9") are refused as the same key, and messages quote keys as
  // written. A table header is refused only once its whole line has been read, so the key it
  // quotes is kept as written too.
  size_t cut = first;
  if (stop < bare && is_header_redefinition(trial.error())) {
    cut = std::min(bare, line_end(text, stop));
  }
  const std::span<const size_t> replaced = places.after_line_ending_backslash;
  toml::parse_result parsed = toml::parse(stand_ins->replace_at(text, replaced, cut));

  // The first error of the text wins: one of the text itself unless the stand-ins' comes first.
  if (!parsed && offset_at(text, position_of(parsed.error())) <= first) {
    throw parse_failure(parsed.error(), &*stand_ins);
  }
  if (bare < stop) throw refused_at(text, bare, kBareNonAsciiMessage);
  if (!trial) throw parse_failure(trial.error(), &*stand_ins);
  if (!parsed) throw parse_failure(parsed.error(), &*stand_ins);
  if (!replaced.empty()) restore_strings(parsed.table(), *stand_ins);
  return parsed;
}

}  // namespace

std::vector<TableKeys> loader_keys() {
  return {
      keys_of<Config>("", kConfigFields),
      keys_of<Grid>("grid", kGridFields),
      keys_of<Simulation>("simulation", kSimulationFields),
      {"simulation.temperature_range",
       {std::begin(kTemperatureRangeKeys), std::end(kTemperatureRangeKeys)}},
      keys_of<StructureConf>("structure", kStructureFields),
      keys_of<Output>("output", kOutputFields),
      keys_of<Snapshots>("snapshots", kSnapshotsFields),
      keys_of<Exchange>("exchange", kExchangeFields),
      keys_of<Anisotropy>("anisotropy", kAnisotropyFields),
  };
}

Config load_config(std::string_view text) {
  try {
    const toml::parse_result parsed = parse_document(text);
    Reader reader;
    Config config;
    // The root has no span of its own: its errors point at the whole document.
    read_record<Config>(reader, parsed.table(), "Config", kConfigFields, config, std::nullopt);
    return config;
  } catch (const LoadFailure& failure) {
    throw RunError(render_toml_error(text, failure.span, failure.message, failure.path));
  }
}

}  // namespace tarnuq
