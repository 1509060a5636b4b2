// The public toml-test corpus through configuration loading: every case that its TOML 1.1.0
// list names is loaded as a configuration text. A valid case must parse; as no case holds the
// sections of a configuration, loading then ends in a loader message ("missing field `grid`"),
// never in a syntax error. An invalid case must end in a syntax error. The corpus is not part
// of the project: the tests skip when it is not beside the source tree.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/loader.hpp"
#include "run_error.hpp"

namespace tarnuq {
namespace {

const std::filesystem::path kCorpus = TARNUQ_TOML_TEST;
const std::filesystem::path kCaseList = kCorpus / "files-toml-1.1.0";

// Cases of the list under `kind` ("valid" or "invalid"), as paths relative to the corpus.
std::vector<std::string> cases(std::string_view kind) {
  std::ifstream list(kCaseList);
  std::vector<std::string> out;
  for (std::string line; std::getline(list, line);) {
    if (line.starts_with(std::string(kind) + "/") && line.ends_with(".toml")) out.push_back(line);
  }
  return out;
}

std::optional<std::string> read_case(const std::string& name) {
  std::ifstream in(kCorpus / name, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The messages of the loader itself, which only a text that parsed can produce.
bool is_loading_message(std::string_view message) {
  constexpr std::array<std::string_view, 9> kPrefixes = {
      "missing field `", "invalid type: ",         "invalid value: ",
      "invalid length ", "unknown variant `",      "wanted ",
      "expected empty ", "expected table, found ", "integer number overflowed"};
  for (const std::string_view p : kPrefixes) {
    if (message.starts_with(p)) return true;
  }
  return false;
}

// How loading a case ended: nullopt when it loaded, else the message line of the report (the
// line after the caret line).
std::optional<std::string> load_message(const std::string& text) {
  try {
    load_config(text);
    return std::nullopt;
  } catch (const RunError& e) {
    const std::string& report = e.message();
    size_t start = 0;
    for (int line = 0; line < 4 && start != std::string::npos; ++line) {
      start = report.find('\n', start);
      if (start != std::string::npos) ++start;
    }
    if (start == std::string::npos) return report;
    return report.substr(start, report.find('\n', start) - start);
  }
}

// Loads every case of `kind`; returns "name: outcome" for each that `passes` refuses.
template <class Passes>
std::vector<std::string> failures(std::string_view kind, size_t& count, Passes passes) {
  std::vector<std::string> failed;
  const std::vector<std::string> names = cases(kind);
  count = names.size();
  for (const std::string& name : names) {
    const std::optional<std::string> text = read_case(name);
    if (!text) {
      failed.push_back(name + ": cannot be read");
      continue;
    }
    const std::optional<std::string> message = load_message(*text);
    if (!passes(message)) failed.push_back(name + ": " + message.value_or("loaded"));
  }
  return failed;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += "  " + line + "\n";
  return out;
}

TEST(toml_conformance_test, valid_cases_parse) {
  if (!std::filesystem::exists(kCaseList)) GTEST_SKIP() << "no toml-test corpus at " << kCorpus;
  size_t count = 0;
  const auto failed = failures("valid", count, [](const std::optional<std::string>& message) {
    return !message || is_loading_message(*message);
  });
  ASSERT_GT(count, 0u) << "the case list names no valid case";
  EXPECT_TRUE(failed.empty()) << failed.size() << " of " << count << " valid cases refused:\n"
                              << joined(failed);
  std::cout << "valid: " << count - failed.size() << "/" << count << " parse\n";
}

TEST(toml_conformance_test, invalid_cases_are_syntax_errors) {
  if (!std::filesystem::exists(kCaseList)) GTEST_SKIP() << "no toml-test corpus at " << kCorpus;
  size_t count = 0;
  const auto failed = failures("invalid", count, [](const std::optional<std::string>& message) {
    return message && !is_loading_message(*message);
  });
  ASSERT_GT(count, 0u) << "the case list names no invalid case";
  EXPECT_TRUE(failed.empty()) << failed.size() << " of " << count
                              << " invalid cases not refused as syntax errors:\n"
                              << joined(failed);
  std::cout << "invalid: " << count - failed.size() << "/" << count << " refused\n";
}

}  // namespace
}  // namespace tarnuq
