// The names that a public header declares as exports: every declaration that
// starts with its export macro (TARVEL_API in tarvel.h, TARVEL_FDR_API in
// tarvel_fdr.h), read from the header itself.  This reader is independent
// of the one in cmake/TarvelExports.cmake that writes the linker's export
// lists, so each checks the other.
#ifndef TARVEL_TESTS_HOST_HEADER_NAMES_H
#define TARVEL_TESTS_HOST_HEADER_NAMES_H

#include <cctype>
#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tarvel_test {

namespace header_detail {

inline bool is_word(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The header with comments blanked and preprocessor lines (among them the
// definition of the export macro itself) dropped: what remains are declarations.
inline std::string declarations_only(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  bool line_start = true;
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, 2, "/*") == 0) {
      const std::size_t end = text.find("*/", i + 2);
      i = end == std::string::npos ? text.size() : end + 2;
      out += ' ';
    } else if (text.compare(i, 2, "//") == 0 || (line_start && text[i] == '#')) {
      // A directive may continue over lines ending in a backslash.
      while (i < text.size() && text[i] != '\n') i += text[i] == '\\' && i + 1 < text.size() ? 2 : 1;
    } else {
      if (text[i] == '\n') line_start = true;
      else if (text[i] != ' ' && text[i] != '\t') line_start = false;
      out += text[i++];
    }
  }
  return out;
}

}  // namespace header_detail

// For each word `marker`, the last identifier before the first '(' that
// follows it: the declared function's name.
inline std::vector<std::string> declared_exports(const std::string &header,
                                                 const std::string &marker = "TARVEL_API") {
  using header_detail::is_word;
  std::ifstream in(header);
  std::stringstream whole;
  whole << in.rdbuf();
  const std::string text = header_detail::declarations_only(whole.str());
  std::vector<std::string> names;
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + marker.size())) {
    const bool whole_word = (at == 0 || !is_word(text[at - 1])) &&
                            (at + marker.size() == text.size() || !is_word(text[at + marker.size()]));
    if (!whole_word) continue;
    const std::size_t paren = text.find_first_of("(;{}", at);
    if (paren == std::string::npos || text[paren] != '(') continue;
    std::size_t end = paren;
    while (end > at && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    std::size_t begin = end;
    while (begin > at && is_word(text[begin - 1])) --begin;
    if (begin < end) names.push_back(text.substr(begin, end - begin));
  }
  return names;
}

}  // namespace tarvel_test

#endif
