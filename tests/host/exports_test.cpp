// The dynamic symbol table of the built library holds exactly the functions
// that the public header declares: no name missing, none extra, no data.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/header_names.h"

namespace {

constexpr std::size_t kExportCount = 38;

// Defined symbols of the library's dynamic table and their nm type letters.
// Every one of them is visible to a host, whatever its binding, so none is
// filtered out; a version suffix ("name@@VERSION") is not part of the name.
std::map<std::string, char> dynamic_symbols(const std::string &library) {
  std::map<std::string, char> symbols;
  const std::string command = "nm -D --defined-only '" + library + "'";
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return symbols;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream fields(line);
    std::string value, type, name;
    if (!(fields >> value >> type >> name)) continue;
    if (type.size() != 1) continue;
    symbols[name.substr(0, name.find('@'))] = type[0];
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  return symbols;
}

TEST(HostExports, HeaderDeclaresThe38Names) {
  const auto names = tarvel_test::declared_exports(TARVEL_PUBLIC_HEADER);
  const std::set<std::string> unique(names.begin(), names.end());
  EXPECT_EQ(names.size(), kExportCount);
  EXPECT_EQ(unique.size(), names.size()) << "a name is declared twice";
  for (const char *name : {"ErrorMessage", "cvector", "free_darray", "betai", "choose", "forder", "Rank", "est_rk",
                           "mse_pi0_approx", "StDev"})
    EXPECT_EQ(unique.count(name), 1u) << name;
}

TEST(HostExports, SymbolTableMatchesTheHeader) {
  const auto names = tarvel_test::declared_exports(TARVEL_PUBLIC_HEADER);
  const std::set<std::string> declared(names.begin(), names.end());
  const auto symbols = dynamic_symbols(TARVEL_LIBRARY_FILE);
  ASSERT_FALSE(symbols.empty()) << "no symbols read from " << TARVEL_LIBRARY_FILE;
  for (const auto &name : declared) EXPECT_EQ(symbols.count(name), 1u) << "not exported: " << name;
  for (const auto &entry : symbols) {
    EXPECT_EQ(declared.count(entry.first), 1u) << "exported but not declared: " << entry.first;
    EXPECT_EQ(entry.second, 'T') << entry.first << " is not a function";
  }
  EXPECT_EQ(symbols.size(), kExportCount);
}

}  // namespace
