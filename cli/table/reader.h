// reader.h - reading a table or plain numbers into a Table, the input cut
// into chunks parsed on several threads at once (see TableOptions::threads).
#ifndef TARVEL_CLI_TABLE_READER_H
#define TARVEL_CLI_TABLE_READER_H

#include <string>

#include "input.h"
#include "table.h"

namespace tarvel_cli {
namespace reading {

bool read_any(Input &in, const std::string &source, const TableOptions &options, Table &out, std::string &error,
              const Progress *progress);

}  // namespace reading
}  // namespace tarvel_cli

#endif
