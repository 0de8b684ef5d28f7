// Resolving the requested columns among the header's names.
#include "table/dialect.h"

#include <charconv>
#include <system_error>

namespace tarvel_cli {
namespace reading {

namespace {

// Finds a requested column among the header's names; false with a message.
bool resolve(const std::string &wanted, const std::vector<std::string> &names, std::size_t &index,
             std::string &why) {
  // A request made only of digits is a 1-based position and is never tried as a name: with three
  // columns, "2" gives index 1, and "2020" is out of range even if a column is called that.
  if (all_digits(wanted)) {
    unsigned long long k = 0;
    const auto res = std::from_chars(wanted.data(), wanted.data() + wanted.size(), k);
    // from_chars reports an overflow through ec, so a number too long for k is refused here too.
    // Zero has to go before k - 1 would wrap around.
    if (res.ec != std::errc() || k == 0 || k > names.size()) {
      why = "column " + quoted(wanted) + " out of range: the header names " + plural(names.size(), "column", "columns");
      return false;
    }
    index = static_cast<std::size_t>(k - 1);
    return true;
  }
  // One exact match wins over others that differ only in case: with "ID" and "id" in the header,
  // "id" resolves, while "Id" is ambiguous.
  std::vector<std::size_t> exact, folded;
  for (std::size_t j = 0; j < names.size(); ++j) {
    if (names[j] == wanted) exact.push_back(j);
    if (equals_ignoring_case(names[j], wanted)) folded.push_back(j);
  }
  auto positions = [](const std::vector<std::size_t> &at) {
    std::string out;
    // Positions are shown 1-based, as requests count them: indexes 0, 2 and 4 give "1, 3 and 5".
    for (std::size_t i = 0; i < at.size(); ++i) out += (i == 0 ? "" : i + 1 == at.size() ? " and " : ", ") + std::to_string(at[i] + 1);
    return out;
  };
  if (exact.size() == 1) {
    index = exact[0];
    return true;
  }
  if (exact.size() > 1) {
    why = "column " + quoted(wanted) + " occurs " + std::to_string(exact.size()) + " times in the header (columns " +
          positions(exact) + ")";
    return false;
  }
  if (folded.size() == 1) {
    index = folded[0];
    return true;
  }
  if (folded.size() > 1) {
    why = "column " + quoted(wanted) + " is ambiguous: it matches ";
    for (std::size_t i = 0; i < folded.size(); ++i)
      why += (i == 0 ? "" : i + 1 == folded.size() ? " and " : ", ") + quoted(names[folded[i]]);
    why += " when case is ignored (columns " + positions(folded) + ")";
    return false;
  }
  // Unknown: list the columns, the first ones when there are very many.
  constexpr std::size_t kListed = 12;
  why = "no column named " + quoted(wanted) + "; the columns are ";
  // Up to 12 names are listed whole; 13 give the first 10 and "... (13 in all)".
  const std::size_t listed = names.size() > kListed ? kListed - 2 : names.size();
  for (std::size_t i = 0; i < listed; ++i) why += (i == 0 ? "" : ", ") + quoted(names[i]);
  if (listed < names.size()) why += ", ... (" + std::to_string(names.size()) + " in all)";
  if (names.empty()) why += "none";
  return false;
}

}  // namespace

bool resolve_columns(const TableOptions &options, const std::string &source, std::uint64_t line, Layout &layout,
                     std::string &error) {
  // layout.names leaves out the row names, which are field 0 of a data row. With them, the request
  // "2" is names index 1 but field 2.
  const std::size_t offset = layout.row_names ? 1 : 0;
  std::string why;
  for (std::size_t w = 0; w < options.columns.size(); ++w) {
    const std::string &c = options.columns[w];
    std::size_t j = 0;
    if (!resolve(c, layout.names, j, why)) {
      error = at(source, line) + why;
      return false;
    }
    // Two requests for one column would fit and annotate it twice under
    // one name.
    for (std::size_t v = 0; v < w; ++v)
      if (layout.wanted[v] == j + offset) {
        error = at(source, line) + "column \"" + options.columns[v] + "\" and column \"" + c +
               "\" are the same column, \"" + layout.names[j] + "\"";
        return false;
      }
    // Grows in step with options.columns, so the check above can take v as an index into both. It
    // compares fields, not spellings, and so catches a column requested once by name and once by
    // number.
    layout.wanted.push_back(j + offset);
  }
  // The group column may also be a requested one, as it is not compared with layout.wanted.
  // Without a request group_field is left as it was.
  if (!options.group_by.empty()) {
    std::size_t j = 0;
    if (!resolve(options.group_by, layout.names, j, why)) {
      error = at(source, line) + "group column: " + why;
      return false;
    }
    layout.group_field = j + offset;
  }
  return true;
}

}  // namespace reading
}  // namespace tarvel_cli
