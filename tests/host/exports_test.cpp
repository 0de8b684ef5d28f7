// The dynamic symbol table of each built library holds exactly the functions
// that its public header declares: no name missing, none extra, no data.
// libtarvel exports the fixed set of tarvel.h (TARVEL_EXPORT_COUNT names);
// libtarvel_fdr, which carries a copy of the core's objects, exports only
// the tarvel_ names of tarvel_fdr.h and none of the core's.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/header_names.h"

namespace {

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

struct Library {
  const char *file;    // the built shared library
  const char *header;  // its public header
  const char *marker;  // the header's export macro
};

const Library kCore{TARVEL_LIBRARY_FILE, TARVEL_PUBLIC_HEADER, "TARVEL_API"};
const Library kFdr{TARVEL_FDR_LIBRARY_FILE, TARVEL_FDR_PUBLIC_HEADER, "TARVEL_FDR_API"};

std::set<std::string> declared(const Library &lib) {
  const auto names = tarvel_test::declared_exports(lib.header, lib.marker);
  const std::set<std::string> unique(names.begin(), names.end());
  EXPECT_EQ(unique.size(), names.size()) << "a name is declared twice in " << lib.header;
  return unique;
}

// Exactly the declared names, each a function in the text section.
void expect_exports_match_header(const Library &lib) {
  SCOPED_TRACE(lib.file);
  const auto names = declared(lib);
  ASSERT_FALSE(names.empty()) << "no declaration read from " << lib.header;
  const auto symbols = dynamic_symbols(lib.file);
  ASSERT_FALSE(symbols.empty()) << "no symbols read from " << lib.file;
  for (const auto &name : names) EXPECT_EQ(symbols.count(name), 1u) << "not exported: " << name;
  for (const auto &entry : symbols) {
    EXPECT_EQ(names.count(entry.first), 1u) << "exported but not declared: " << entry.first;
    EXPECT_EQ(entry.second, 'T') << entry.first << " is not a function";
  }
  EXPECT_EQ(symbols.size(), names.size());
}

TEST(HostExports, CoreHeaderDeclaresTheContractedNames) {
  const auto names = declared(kCore);
  EXPECT_EQ(names.size(), static_cast<std::size_t>(TARVEL_EXPORT_COUNT));
  for (const char *name : {"ErrorMessage", "cvector", "free_darray", "betai", "choose", "forder", "Rank", "est_rk",
                           "mse_pi0_approx", "StDev"})
    EXPECT_EQ(names.count(name), 1u) << name;
}

TEST(HostExports, CoreSymbolTableMatchesTheHeader) { expect_exports_match_header(kCore); }

TEST(HostExports, FdrSymbolTableMatchesTheHeader) { expect_exports_match_header(kFdr); }

// The host library's names all carry the tarvel_ prefix, and none of the
// core's names leaks out of the copy of the core it carries.
TEST(HostExports, FdrExportsOnlyTarvelNames) {
  const auto core = declared(kCore);
  const auto fdr = declared(kFdr);
  for (const auto &name : fdr) EXPECT_EQ(name.rfind("tarvel_", 0), 0u) << "declared without the prefix: " << name;
  for (const auto &entry : dynamic_symbols(kFdr.file)) {
    EXPECT_EQ(entry.first.rfind("tarvel_", 0), 0u) << "exported without the prefix: " << entry.first;
    EXPECT_EQ(core.count(entry.first), 0u) << "a name of tarvel.h exported by libtarvel_fdr: " << entry.first;
  }
}

// The C library functions libtarvel_fdr calls from other libraries: the
// undefined symbols of its dynamic table, without version suffixes.
std::set<std::string> undefined_symbols(const std::string &library) {
  std::set<std::string> names;
  const std::string command = "nm -D --undefined-only '" + library + "'";
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return names;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream fields(line);
    std::string type, name;
    if (fields >> type >> name) names.insert(name.substr(0, name.find('@')));
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  return names;
}

// The host library never writes to a stream and never ends the process: it
// does not even link the calls that would (the core's fatal path and
// est_rk's result line stay out of it).
TEST(HostExports, FdrLinksNothingThatPrintsOrExits) {
  const auto names = undefined_symbols(kFdr.file);
  ASSERT_TRUE(names.count("malloc") == 1) << "no undefined symbol read from " << kFdr.file;
  for (const char *call : {"exit", "_exit", "_Exit", "abort", "quick_exit", "printf", "fprintf", "vprintf", "vfprintf",
                           "puts", "fputs", "fputc", "putc", "putchar", "fwrite", "perror", "write", "stdout",
                           "stderr"})
    EXPECT_EQ(names.count(call), 0u) << "libtarvel_fdr links " << call;
}

}  // namespace
