// Pieces shared by the fuzz targets: a check that turns a broken invariant
// into a crash libFuzzer reports, and the silencing of est_rk's result line.
#ifndef TARVEL_FUZZ_COMMON_H
#define TARVEL_FUZZ_COMMON_H

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

// Reports the broken invariant and aborts; libFuzzer saves the input.
#define FUZZ_CHECK(cond)                                                              \
  do {                                                                                \
    if (!(cond)) {                                                                    \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                   \
    }                                                                                 \
  } while (0)

// est_rk prints one line per call: send standard output to /dev/null once,
// so that libFuzzer's own reports (on standard error) stay readable.
inline void silence_stdout() {
  std::fflush(stdout);
  const int null_fd = open("/dev/null", O_WRONLY);
  if (null_fd >= 0) {
    dup2(null_fd, STDOUT_FILENO);
    close(null_fd);
  }
}

#endif
