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

// for_each_record_chunked for a table on threads threads (see table.h):
// the records cut into chunks as read_any cuts them, the values of each
// chunk counted on the threads, the indices of its first values placed in
// input order, its records formatted on the threads and written in order.
bool replay_chunks(Input &in, const std::string &source, const TableOptions &options, const Table &table,
                   ChunkSink &sink, unsigned threads, std::string &error);

}  // namespace reading
}  // namespace tarvel_cli

#endif
