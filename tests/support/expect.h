// Checks on a child process run by run_child, shared by the test folders: how
// a child must have ended (through the fatal path, or cleanly), whether an
// address-space limit can be used in this build, and memory that a child can
// write and the parent read after the child has gone.
#ifndef TARVEL_TESTS_EXPECT_H
#define TARVEL_TESTS_EXPECT_H

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/child.h"

namespace tarvel_test {

// The child ended through exit(1), left exactly the three lines for
// `message` on standard error and nothing on standard output.
inline ::testing::AssertionResult ends_fatally(const ChildResult &r, const std::string &message) {
  if (!r.exited)
    return ::testing::AssertionFailure() << "ended by signal " << r.signal << "; stderr:\n" << r.err;
  if (r.status != 1)
    return ::testing::AssertionFailure() << "exit status " << r.status << " (want 1); stdout: \"" << r.out
                                         << "\"; stderr:\n"
                                         << r.err;
  if (r.err != fatal_text(message))
    return ::testing::AssertionFailure() << "stderr was\n\"" << r.err << "\"\nwant\n\"" << fatal_text(message)
                                         << "\"";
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

// A small RLIMIT_AS cannot be combined with the sanitizers (they reserve
// terabytes of shadow memory and own the allocator) nor with valgrind.
// Returns the reason when the limit is unusable, nullptr otherwise.
inline const char *address_limit_unusable() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return "built with a sanitizer";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer) || \
    __has_feature(leak_sanitizer)
  return "built with a sanitizer";
#endif
#endif
  const char *preload = std::getenv("LD_PRELOAD");
  if (preload != nullptr && std::strstr(preload, "vgpreload") != nullptr) return "running under valgrind";
  return nullptr;
}

// Headroom left to a child that must be refused a large request.
constexpr std::size_t kHeadroom = std::size_t{64} << 20;

}  // namespace tarvel_test

// Skips the current test when an address-space limit cannot be used.
#define TARVEL_SKIP_WITHOUT_ADDRESS_LIMIT()                                         \
  do {                                                                              \
    if (const char *why_ = ::tarvel_test::address_limit_unusable()) GTEST_SKIP() << why_; \
  } while (0)

#endif
