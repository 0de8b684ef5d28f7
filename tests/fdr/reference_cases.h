// Reads the reference files that R and Python scripts write beside the
// tests: lines "case <name>" open a case, and each line "<label> <count>
// <values...>" within it holds one vector (NA for a missing value, read as
// NaN); lines starting with "#" are comments.  A file that does not parse
// fails the test that reads it.
#ifndef TARVEL_TESTS_FDR_REFERENCE_CASES_H
#define TARVEL_TESTS_FDR_REFERENCE_CASES_H

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvel_fdr_test {

struct ReferenceCase {
  std::string name;
  std::map<std::string, std::vector<double>> vectors;

  const std::vector<double> &at(const std::string &label) const {
    const auto it = vectors.find(label);
    if (it == vectors.end()) throw std::runtime_error("case " + name + " has no vector " + label);
    return it->second;
  }
  bool has(const std::string &label) const { return vectors.count(label) > 0; }
};

// Throws std::runtime_error naming the file and line of what does not parse.
inline std::vector<ReferenceCase> read_reference_cases(const std::string &path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error(path + ": cannot be opened");
  std::vector<ReferenceCase> cases;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string where = path + ":" + std::to_string(number) + ": ";
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string label;
    fields >> label;
    if (label == "case") {
      ReferenceCase c;
      if (!(fields >> c.name)) throw std::runtime_error(where + "a case without a name");
      cases.push_back(c);
      continue;
    }
    if (cases.empty()) throw std::runtime_error(where + "a vector before the first case");
    std::size_t count = 0;
    if (!(fields >> count)) throw std::runtime_error(where + "no count after " + label);
    std::vector<double> values;
    std::string text;
    while (fields >> text) {
      if (text == "NA") {
        values.push_back(std::numeric_limits<double>::quiet_NaN());
        continue;
      }
      char *end = nullptr;
      const double v = std::strtod(text.c_str(), &end);
      if (end == text.c_str() || *end != '\0') throw std::runtime_error(where + "not a number: " + text);
      values.push_back(v);
    }
    if (values.size() != count)
      throw std::runtime_error(where + label + " holds " + std::to_string(values.size()) + " values, not " +
                               std::to_string(count));
    if (!cases.back().vectors.emplace(label, values).second)
      throw std::runtime_error(where + "a second vector " + label + " in case " + cases.back().name);
  }
  if (cases.empty()) throw std::runtime_error(path + ": no case");
  return cases;
}

}  // namespace tarvel_fdr_test

#endif
