// Sends standard output to /dev/null while it lives, and restores it after:
// est_rk prints its result line on every call, which would bury the output
// of a test or a benchmark that calls it many times.  Nothing may be
// reported while it is redirected.  Header-only, so the benchmarks, which
// build without the tests, use it too.
#ifndef TARVEL_TESTS_QUIET_STDOUT_H
#define TARVEL_TESTS_QUIET_STDOUT_H

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace tarvel_test {

class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
      dup2(null_fd, STDOUT_FILENO);
      close(null_fd);
    }
  }
  ~QuietStdout() {
    std::fflush(stdout);
    if (saved_ >= 0) {
      dup2(saved_, STDOUT_FILENO);
      close(saved_);
    }
  }
  QuietStdout(const QuietStdout &) = delete;
  QuietStdout &operator=(const QuietStdout &) = delete;

 private:
  int saved_;
};

}  // namespace tarvel_test

#endif
