// The tarvel program: options, input, checks, estimate, output.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "cli.h"
#include "tarvel.h"
#include "tarvel_version.h"

namespace tarvel_cli {

namespace {

constexpr int kExitInput = 2;
constexpr int kExitFailure = 1;

int input_error(const std::string &message) {
  std::fprintf(stderr, "tarvel: %s\n", message.c_str());
  return kExitInput;
}

// The whole of a file, or of standard input for "-".
bool read_all(const std::string &path, const std::string &source, std::string &text, std::string &error) {
  const bool is_stdin = path == "-";
  std::FILE *in = is_stdin ? stdin : std::fopen(path.c_str(), "rb");
  if (in == nullptr) {
    error = source + ": cannot open: " + std::strerror(errno);
    return false;
  }
  char buf[1 << 16];
  std::size_t got = 0;
  while ((got = std::fread(buf, 1, sizeof buf, in)) > 0) text.append(buf, got);
  const bool failed = std::ferror(in) != 0;
  const int saved_errno = errno;
  if (!is_stdin) std::fclose(in);
  if (failed) {
    error = source + ": cannot read: " + std::strerror(saved_errno);
    return false;
  }
  return true;
}

// est_rk prints its result line on standard output.  In JSON mode standard
// output carries the JSON document alone, so for the call file descriptor 1
// is pointed at standard error and then restored.
bool estimate_with_stdout_on_stderr(const Sample &s, const Options &o, Estimate &e) {
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  if (saved < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    if (saved >= 0) close(saved);
    return false;
  }
  e = estimate(s, o);
  std::fflush(stdout);
  const bool restored = dup2(saved, STDOUT_FILENO) >= 0;
  close(saved);
  return restored;
}

int run_checked(int argc, const char *const *argv) {
  Options opts;
  std::string error;
  if (!parse_options(argc, argv, opts, error)) {
    std::fprintf(stderr, "tarvel: %s\nTry 'tarvel --help' for more information.\n", error.c_str());
    return kExitInput;
  }
  if (opts.help) {
    std::fputs(usage_text(), stdout);
    return std::fflush(stdout) == 0 ? 0 : kExitFailure;
  }
  if (opts.version) {
    std::printf("tarvel %s\n", TARVEL_VERSION_STRING);
    return std::fflush(stdout) == 0 ? 0 : kExitFailure;
  }
  // The settings first, so that a mistyped option is reported before a
  // large input (or a terminal) is read.
  if (!check_search_settings(opts, error)) return input_error(error);

  const std::string source = opts.input == "-" ? "<stdin>" : opts.input;
  Sample sample;
  {
    std::string text;
    if (!read_all(opts.input, source, text, error)) return input_error(error);
    if (!read_sample(text, source, opts.column, sample, error)) return input_error(error);
  }
  if (!check_settings(opts, sample.values.size(), error)) return input_error(error);
  if (sample.n_missing > 0) {
    std::fprintf(stderr, "tarvel: note: %lld missing value%s left out\n", sample.n_missing,
                 sample.n_missing == 1 ? "" : "s");
  }

  Estimate e;
  if (opts.json) {
    if (!estimate_with_stdout_on_stderr(sample, opts, e)) {
      std::fprintf(stderr, "tarvel: cannot redirect standard output: %s\n", std::strerror(errno));
      return kExitFailure;
    }
    std::fputs(format_json(opts, sample, e).c_str(), stdout);
  } else {
    e = estimate(sample, opts);
    // A value below 0 by less than the last printed digit is the rounding
    // of the basis values, not a negative estimate: it prints as 0.000000.
    const double shown = e.pi0 < 0.0 && e.pi0 > -5e-7 ? 0.0 : e.pi0;
    std::printf("pi0 = %.6f\n", shown);
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    std::fprintf(stderr, "tarvel: cannot write the output: %s\n", std::strerror(errno));
    return kExitFailure;
  }
  return 0;
}

}  // namespace

int run(int argc, const char *const *argv) {
  try {
    return run_checked(argc, argv);
  } catch (const std::bad_alloc &) {
    std::fputs("tarvel: out of memory\n", stderr);
    return kExitFailure;
  }
}

}  // namespace tarvel_cli
