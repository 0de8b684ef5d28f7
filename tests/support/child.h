// Running a piece of code in a child process and collecting what it leaves:
// its exit status and everything it wrote to standard output and standard
// error.  Used to test the fatal path for real (exit status 1 and the exact
// three lines), and to run code under a small address-space limit.
#ifndef TARVEL_TESTS_CHILD_H
#define TARVEL_TESTS_CHILD_H

#include <cstddef>
#include <functional>
#include <string>

namespace tarvel_test {

struct ChildResult {
  bool exited = false;  // ended through exit, not by a signal
  int status = -1;      // exit status when exited
  int signal = 0;       // the signal that ended it otherwise
  std::string out;      // standard output
  std::string err;      // standard error
};

// Runs body() in a forked child, then exits the child with status 0 (after
// flushing the C streams).  When address_space_bytes is non-zero the child's
// address space is limited to that many bytes before body() runs.
ChildResult run_child(const std::function<void()> &body, std::size_t address_space_bytes = 0);

// The three lines ErrorMessage writes for `message`.
std::string fatal_text(const std::string &message);

// Address-space limit that leaves a child its current mappings plus `extra`
// bytes: allocations beyond that are refused.
std::size_t address_space_with_headroom(std::size_t extra);

}  // namespace tarvel_test

#endif
