// Whole files read and written by tests, in binary mode so that line ends
// and bytes arrive as they are.
#ifndef TARVEL_TESTS_SUPPORT_FILES_H
#define TARVEL_TESTS_SUPPORT_FILES_H

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tarvel_test {

inline std::string read_file(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::filesystem::path &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

}  // namespace tarvel_test

#endif
