// dialect.h - the layout of a table: its separator, decimal commas, R's row
// names and the fields of the requested columns, settled from the header
// and the first rows.
#ifndef TARVEL_CLI_TABLE_DIALECT_H
#define TARVEL_CLI_TABLE_DIALECT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "table.h"
#include "table/lexer.h"
#include "table/text.h"

namespace tarvel_cli {
namespace reading {

struct Layout {
  char sep = ',';
  bool decimal_comma = false;
  bool row_names = false;
  std::size_t header_fields = 0;
  std::size_t fields = 0;            // fields per data row
  std::vector<std::string> names;    // the header's named columns
  std::vector<std::size_t> wanted;   // field index per requested column
  std::size_t group_field = kNone;
};

// Settles layout from the header at p (whole within [p, end)) and the rows
// after it: the separator (options.sep or detected), row names, decimal
// commas and the header's names, then the requested columns (columns.cpp).
// False with a message naming source and line (the header's line).
bool settle_layout(const char *p, const char *end, bool eof, const TableOptions &options, const std::string &source,
                   std::uint64_t line, Layout &layout, std::string &error);

// The requested columns and the group column among layout.names, into
// layout.wanted and layout.group_field; false with a message.
bool resolve_columns(const TableOptions &options, const std::string &source, std::uint64_t line, Layout &layout,
                     std::string &error);

}  // namespace reading
}  // namespace tarvel_cli

#endif
