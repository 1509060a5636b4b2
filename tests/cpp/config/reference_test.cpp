// docs/configuration.md lists every key the loader reads, and no other.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/loader.hpp"

namespace tarnuq {
namespace {

using KeyTables = std::map<std::string, std::set<std::string>>;

std::string read_reference() {
  std::ifstream in(TARNUQ_DOCS "/configuration.md");
  EXPECT_TRUE(in.good()) << "cannot read " TARNUQ_DOCS "/configuration.md";
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The text between the first two backticks of `s`, or "" when there is none.
std::string first_code(const std::string& s) {
  const size_t open = s.find('`');
  if (open == std::string::npos) return "";
  const size_t close = s.find('`', open + 1);
  if (close == std::string::npos) return "";
  return s.substr(open + 1, close - open - 1);
}

// The key tables of the reference. A heading whose code is `[name]` or `[[name]]` opens the keys
// of table `name` and lists `name` as a key of the root (""); a heading "Elements of `key`"
// under it opens the keys of that key's elements ("name.key"); any other heading closes them.
// In an open table, each row whose first cell is code names one key.
KeyTables documented_keys(const std::string& text) {
  KeyTables tables;
  std::string table;  // "" while no key table is open
  std::string section;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("#")) {
      const std::string code = first_code(line);
      table.clear();
      if (code.size() > 2 && code.front() == '[' && code.back() == ']') {
        section = code.substr(code.find_first_not_of('['));
        section = section.substr(0, section.find(']'));
        tables[""].insert(section);
        table = section;
      } else if (line.find("Elements of `") != std::string::npos && !section.empty()) {
        table = section + "." + code;
      } else {
        section.clear();
      }
      if (!table.empty()) tables[table];
      continue;
    }
    if (!table.empty() && line.starts_with("| `")) tables[table].insert(first_code(line));
  }
  return tables;
}

KeyTables loader_tables() {
  KeyTables tables;
  for (const TableKeys& t : loader_keys()) {
    std::set<std::string>& keys = tables[std::string(t.table)];
    for (const std::string_view key : t.keys) keys.insert(std::string(key));
  }
  return tables;
}

// "table `grid`: ..." lines for every key found on one side only.
std::vector<std::string> differences(const KeyTables& documented, const KeyTables& read) {
  std::set<std::string> names;
  for (const auto& [name, keys] : documented) names.insert(name);
  for (const auto& [name, keys] : read) names.insert(name);
  std::vector<std::string> out;
  const std::set<std::string> none;
  for (const std::string& name : names) {
    const auto d = documented.find(name);
    const auto r = read.find(name);
    const std::set<std::string>& doc_keys = d == documented.end() ? none : d->second;
    const std::set<std::string>& read_keys = r == read.end() ? none : r->second;
    const std::string where = name.empty() ? "the root" : "table `" + name + "`";
    for (const std::string& key : read_keys) {
      if (!doc_keys.contains(key)) out.push_back(where + ": `" + key + "` is not in the reference");
    }
    for (const std::string& key : doc_keys) {
      if (!read_keys.contains(key)) {
        out.push_back(where + ": `" + key + "` is in the reference, the loader does not read it");
      }
    }
  }
  return out;
}

TEST(ReferenceTest, ListsEveryKeyTheLoaderReadsAndNoOther) {
  const KeyTables documented = documented_keys(read_reference());
  const KeyTables read = loader_tables();
  ASSERT_GT(read.size(), 1u);
  EXPECT_EQ(differences(documented, read), std::vector<std::string>{});
}

TEST(ReferenceTest, LoaderListsTheKeysOfEverySection) {
  // Every key of the root is a section; a section added to the loader's root table without its
  // keys would be missing from the comparison above.
  const KeyTables read = loader_tables();
  for (const std::string& section : read.at("")) {
    EXPECT_TRUE(read.contains(section) && !read.at(section).empty()) << section;
  }
}

}  // namespace
}  // namespace tarnuq
