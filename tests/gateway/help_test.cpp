// The module's help (gateway/structpf.m) against the gateway's table of
// identifiers: it lists every row under its kind, in the table's order, and
// names no identifier that the table does not hold.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "identifiers.hpp"

namespace {

using structpf::gateway::Identifier;
using structpf::gateway::kIdentifiers;
using structpf::gateway::Kind;

// The help's comment block: its lines up to the first that is not a comment.
std::vector<std::string> HelpLines() {
  std::ifstream file(STRUCTPF_HELP_FILE);
  EXPECT_TRUE(file) << "cannot read " << STRUCTPF_HELP_FILE;
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line) && line.rfind('%', 0) == 0;) {
    lines.push_back(line);
  }
  return lines;
}

// The list as the table gives it: a heading per kind, then a line per
// identifier, its meaning in a column of its own, wrapped before column 80.
std::vector<std::string> ListFromTable() {
  constexpr std::size_t kWidth = 79;
  const std::string indent = "%     ";
  const std::size_t meaningColumn = indent.size() + 28;
  const std::pair<Kind, const char*> headings[] = {
      {Kind::kRefusal, "%   Refusals, before any output is created or any work done:"},
      {Kind::kFailure, "%   Failures of the run, after which no output is returned:"},
      {Kind::kWarning, "%   The warning, after which the run goes on:"},
  };
  std::vector<std::string> lines;
  for (const auto& [kind, heading] : headings) {
    lines.push_back(heading);
    for (const Identifier& row : kIdentifiers) {
      if (row.kind != kind) {
        continue;
      }
      std::string line = indent + row.id;
      line.resize(meaningColumn, ' ');
      std::istringstream words(row.meaning);
      bool first = true;
      for (std::string word; words >> word; first = false) {
        if (!first && line.size() + 1 + word.size() > kWidth) {
          lines.push_back(line);
          line = "%" + std::string(meaningColumn - 1, ' ') + word;
        } else {
          line += (first ? "" : " ") + word;
        }
      }
      lines.push_back(line);
    }
  }
  return lines;
}

TEST(GatewayHelp, ListsEveryIdentifierOfTheTableUnderItsKind) {
  const std::vector<std::string> help = HelpLines();
  const std::vector<std::string> list = ListFromTable();
  const bool listed = std::search(help.begin(), help.end(), list.begin(), list.end()) != help.end();
  std::string expected;
  for (const std::string& line : list) {
    expected += line + "\n";
  }
  EXPECT_TRUE(listed) << STRUCTPF_HELP_FILE << " should hold these lines, as gateway/identifiers.hpp gives them:\n"
                      << expected;
}

TEST(GatewayHelp, NamesOnlyIdentifiersOfTheTable) {
  const std::regex identifier("structpf:[A-Za-z]+");
  int named = 0;
  for (const std::string& line : HelpLines()) {
    for (std::sregex_iterator it(line.begin(), line.end(), identifier), end; it != end; ++it, ++named) {
      const std::string id = it->str();
      EXPECT_TRUE(std::any_of(std::begin(kIdentifiers), std::end(kIdentifiers),
                              [&](const Identifier& row) { return id == row.id; }))
          << id << " in: " << line;
    }
  }
  EXPECT_GE(named, static_cast<int>(std::size(kIdentifiers)));
}

TEST(GatewayHelp, IdentifiersAreDistinctMnemonics) {
  const std::regex form("structpf:[a-z][A-Za-z]*");
  for (std::size_t i = 0; i < std::size(kIdentifiers); ++i) {
    EXPECT_TRUE(std::regex_match(kIdentifiers[i].id, form)) << kIdentifiers[i].id;
    for (std::size_t j = 0; j < i; ++j) {
      EXPECT_STRNE(kIdentifiers[i].id, kIdentifiers[j].id);
    }
  }
}

}  // namespace
