// The command line's input reader and settings checks on arbitrary input.
//
// Input layout: the bytes before the first NUL are option words separated
// by line feeds (argv[1], argv[2], ...); the bytes after it are the text of
// the input.  Without a NUL the whole input is text and there are no options.
//
// Invariants: every failure comes with a message; a successful read holds
// only finite values in [0, 1]; settings accepted for a sample of n values
// have n >= 1; and an accepted small search (estimate, which calls the
// library) ends normally with a pair inside the search's range.  Reaching
// the library's fatal path ends the process, which libFuzzer reports.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char *>(data), size);
  std::vector<std::string> words{"tarvel"};
  std::string_view text = all;
  const std::size_t nul = all.find('\0');
  if (nul != std::string_view::npos) {
    std::string_view opts_part = all.substr(0, nul);
    text = all.substr(nul + 1);
    while (!opts_part.empty()) {
      const std::size_t nl = opts_part.find('\n');
      words.emplace_back(opts_part.substr(0, nl));
      if (nl == std::string_view::npos) break;
      opts_part.remove_prefix(nl + 1);
    }
  }
  std::vector<const char *> argv;
  for (const std::string &w : words) argv.push_back(w.c_str());
  argv.push_back(nullptr);

  tarvel_cli::Options opts;
  std::string error;
  if (!tarvel_cli::parse_options(static_cast<int>(words.size()), argv.data(), opts, error)) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  if (opts.help || opts.version) return 0;

  tarvel_cli::Sample sample;
  error.clear();
  if (!tarvel_cli::read_sample(text, opts.input, opts.column, sample, error)) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  FUZZ_CHECK(sample.n_missing >= 0);
  for (double v : sample.values) FUZZ_CHECK(std::isfinite(v) && v >= 0.0 && v <= 1.0);

  const std::size_t n = sample.values.size();
  error.clear();
  if (!tarvel_cli::check_settings(opts, n, error)) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  FUZZ_CHECK(n >= 1);

  // Only small searches, to keep every input fast.
  if (n > 2000 || opts.k_limit > 40 || opts.k_start > 40) return 0;
  const tarvel_cli::Estimate e = tarvel_cli::estimate(sample, opts);
  const bool starting_pair = e.r == opts.r_start && e.k == opts.k_start;
  FUZZ_CHECK(starting_pair || (e.r >= 2 && e.r <= e.k - 1 && e.k >= 4));
  FUZZ_CHECK(std::isfinite(e.pi0_raw));
  FUZZ_CHECK(e.pi0 == (e.pi0_raw < 1.0 ? e.pi0_raw : 1.0));
  return 0;
}
