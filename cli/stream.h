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

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "cli.h"
#include "table.h"

namespace tarvel_cli {

// The values one column may hold in memory (--annotate, --adjust, --plot),
// and the scale of the buffers of the passes: kMaxReadValues, unless the
// environment variable TARVEL_MEMORY_VALUES sets a smaller number (at least
// 1; for tests of the passes on small inputs).
std::uint64_t memory_budget();

// TableOptions::chunk_bytes for the reads of the program: 0 (the reader's
// own), unless the environment variable TARVEL_CHUNK_BYTES sets a size in
// bytes (1 to 2^30; for tests of reads cut into many chunks on small inputs).
std::size_t chunk_bytes_setting();

// One tally that several threads add to at once: a thread leases the tally
// itself when no other thread holds it, else a part of its own (a tally of
// the same settings, made when none is free), adds to it and gives it
// back; settle() then merges the parts into the tally.  Tallies of disjoint
// pieces merged are the tally of all the values, so the result does not
// depend on which thread added which values.  lease and give_back are
// thread-safe; settle is called when no lease is out.
class TallyLeases {
 public:
  TallyLeases() = default;
  TallyLeases(const TallyLeases &) = delete;
  TallyLeases &operator=(const TallyLeases &) = delete;
  ~TallyLeases();

  // The tally the leases add to (not owned; set before the first lease).
  void set_tally(tarvel_tally *tally) { tally_ = tally; }
  // A tally to add to, or null when a part could not be made (err set).
  tarvel_tally *lease(tarvel_error &err);
  void give_back(tarvel_tally *t);
  // Merges the parts into the tally, and frees them.
  tarvel_status settle(tarvel_error &err);
  std::size_t parts() const { return parts_.size(); }

 private:
  std::mutex mutex_;
  tarvel_tally *tally_ = nullptr;
  bool busy_ = false;                 // the tally is leased
  std::vector<tarvel_tally *> parts_;  // owned
  std::vector<tarvel_tally *> free_;   // the parts not leased
};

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
