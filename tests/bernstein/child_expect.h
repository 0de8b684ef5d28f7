// Checks on a child process run by run_child, shared by the tests of the
// Bernstein routines and of the search: how a child that went through the
// fatal path must have ended, and memory that a child can write and the
// parent read after the child has gone.
#ifndef TARVEL_TESTS_CHILD_EXPECT_H
#define TARVEL_TESTS_CHILD_EXPECT_H

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstddef>
#include <string>

#include "support/child.h"

namespace tarvel_test {

// The child ended through exit(1) with exactly the three lines of the fatal
// path for `message` on standard error and nothing on standard output.
inline ::testing::AssertionResult ends_fatally(const ChildResult &r, const std::string &message) {
  if (!r.exited) return ::testing::AssertionFailure() << "ended by signal " << r.signal << "; stderr:\n" << r.err;
  if (r.status != 1)
    return ::testing::AssertionFailure() << "exit status " << r.status << " (want 1); stderr:\n" << r.err;
  if (r.err != fatal_text(message))
    return ::testing::AssertionFailure() << "stderr was\n\"" << r.err << "\"\nwant\n\"" << fatal_text(message) << "\"";
  if (!r.out.empty()) return ::testing::AssertionFailure() << "stdout not empty: \"" << r.out << "\"";
  return ::testing::AssertionSuccess();
}

// The child returned normally (status 0) and wrote nothing to standard error.
inline ::testing::AssertionResult ends_cleanly(const ChildResult &r) {
  if (!r.exited) return ::testing::AssertionFailure() << "ended by signal " << r.signal << "; stderr:\n" << r.err;
  if (r.status != 0)
    return ::testing::AssertionFailure() << "exit status " << r.status << "; stderr:\n" << r.err;
  if (!r.err.empty()) return ::testing::AssertionFailure() << "stderr not empty: \"" << r.err << "\"";
  return ::testing::AssertionSuccess();
}

// `count` elements of T in a shared anonymous mapping: what a forked child
// writes there stays visible to the parent once the child has ended.
template <class T>
class SharedArray {
 public:
  explicit SharedArray(std::size_t count) : count_(count) {
    void *p = mmap(nullptr, count * sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    data_ = p == MAP_FAILED ? nullptr : static_cast<T *>(p);
  }
  ~SharedArray() {
    if (data_ != nullptr) munmap(data_, count_ * sizeof(T));
  }
  SharedArray(const SharedArray &) = delete;
  SharedArray &operator=(const SharedArray &) = delete;

  bool ok() const { return data_ != nullptr; }
  T *data() { return data_; }
  T &operator[](std::size_t i) { return data_[i]; }

 private:
  std::size_t count_;
  T *data_;
};

}  // namespace tarvel_test

#endif
