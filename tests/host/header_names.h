// The names that include/tarvel.h declares as exports: every declaration that
// starts with TARVEL_API, read from the header itself.
#ifndef TARVEL_TESTS_HOST_HEADER_NAMES_H
#define TARVEL_TESTS_HOST_HEADER_NAMES_H

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace tarvel_test {

inline std::vector<std::string> declared_exports(const std::string &header) {
  std::ifstream in(header);
  std::stringstream whole;
  whole << in.rdbuf();
  std::string text = whole.str();
  // Comments and preprocessor lines (the definition of TARVEL_API itself)
  // carry no declarations.
  text = std::regex_replace(text, std::regex(R"(/\*[\s\S]*?\*/)"), " ");
  text = std::regex_replace(text, std::regex(R"(//[^\n]*)"), " ");
  text = std::regex_replace(text, std::regex(R"((^|\n)[ \t]*#[^\n]*)"), "\n");
  std::vector<std::string> names;
  const std::regex declaration(R"(\bTARVEL_API\b[^;{}()]*?\b([A-Za-z_]\w*)\s*\()");
  for (std::sregex_iterator it(text.begin(), text.end(), declaration), end; it != end; ++it)
    names.push_back((*it)[1].str());
  return names;
}

}  // namespace tarvel_test

#endif
