// stream.h - the command line in memory bounded by tallies, whatever the
// number of values.
//
// The summary (text, JSON, TSV, --value) of any number of columns and
// groups is read in one pass that feeds each (column, group) into its own
// tally (tarvel_tally_add in batches), and fitted from the tallies: the
// same bits as a fit of the values held in memory.  What needs the values
// themselves is had from further passes over the input (a file is read
// again; standard input is copied to a temporary file while it is read):
//  - --fdr's discoveries and largest p, exactly (see discoveries_exact in
//    stream.cpp);
//  - --annotate of a table past the values memory holds: q-values by value
//    ranges from the largest down (tarvel_qvalues_range) and local FDRs
//    from the fit, written row by row.
// --tally-out writes the tallies instead of a report; --tally fits the
// merge of tally files.
#ifndef TARVEL_CLI_STREAM_H
#define TARVEL_CLI_STREAM_H

#include <cstdint>
#include <string>

#include "cli.h"
#include "table.h"

namespace tarvel_cli {

// The values one column may hold in memory (--annotate, --adjust, --plot),
// and the scale of the buffers of the passes: kMaxReadValues, unless the
// environment variable TARVEL_MEMORY_VALUES sets a smaller number (at least
// 1; for tests of the passes on small inputs).
std::uint64_t memory_budget();

// The whole program for a fit of tallies: reads the input once into
// tallies, makes the fits and --fdr's decisions, writes the report or, with
// --tally-out, the tallies.  Returns the exit status.
int run_streamed(const Options &opts, const std::string &source, const Progress &progress);

// --annotate of a file past the values memory holds, in passes over it.
int run_annotate_streamed(const Options &opts, const std::string &source, const Progress &progress);

// --tally FILE...: the fits of the merged records of the files.
int run_tally_files(const Options &opts);

}  // namespace tarvel_cli

#endif
