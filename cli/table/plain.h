// plain.h - plain numbers: fields separated by white space, '#' comment
// lines, read and read again for --annotate.
#ifndef TARVEL_CLI_TABLE_PLAIN_H
#define TARVEL_CLI_TABLE_PLAIN_H

#include <functional>
#include <string>

#include "table.h"
#include "table/buffer.h"

namespace tarvel_cli {
namespace reading {

// Reads plain numbers from buf into out (see read_table).
bool read_plain(Buffer &buf, const std::string &source, const TableOptions &options, Table &out, std::string &error);

// Plain numbers line by line for for_each_record: a line with one field is
// a row.
bool replay_plain(Buffer &buf, const std::string &source, const Table &table, const RecordSink &sink,
                  const std::function<void(std::size_t, double)> &replayed, std::string &error);

}  // namespace reading
}  // namespace tarvel_cli

#endif
