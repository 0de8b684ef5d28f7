// The command line's input reader and settings checks on arbitrary input.
//
// Input layout: the bytes before the first NUL are option words separated
// by line feeds (argv[1], argv[2], ...); the bytes after it are the text of
// the input.  Without a NUL the whole input is text and there are no options.
//
// Invariants: every failure comes with a message; a successful read holds
// one series per column and group with only finite values in [0, 1]; and a
// small fit of every non-empty series (through the host library, as the
// command line makes it) succeeds with a pair inside the search's range and
// pi0 its raw value clamped to [0, 1].
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "fuzz_common.h"
#include "tarvel_fdr.h"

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

  tarvel_cli::Table table;
  error.clear();
  if (!tarvel_cli::read_table_text(text, "in", opts.table, table, error)) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  FUZZ_CHECK(table.series.size() == table.column_names.size() * table.group_names.size());
  for (const tarvel_cli::Series &s : table.series)
    for (double v : s.values) FUZZ_CHECK(std::isfinite(v) && v >= 0.0 && v <= 1.0);

  // Only small searches, to keep every input fast.
  if (opts.settings.k_limit > 40 || opts.settings.k_start > 40) return 0;
  for (const tarvel_cli::Series &s : table.series) {
    if (s.values.size() > 2000) continue;
    tarvel_fit *fit = nullptr;
    tarvel_error err;
    const tarvel_status st = tarvel_fit_create(s.values.data(), s.values.size(), &opts.settings, &fit, &err);
    if (s.values.empty()) {
      FUZZ_CHECK(st == TARVEL_EINVAL && fit == nullptr);
      continue;
    }
    FUZZ_CHECK(st == TARVEL_OK);
    const int r = tarvel_fit_r(fit);
    const int k = tarvel_fit_k(fit);
    const bool starting_pair = r == opts.settings.r_start && k == opts.settings.k_start;
    FUZZ_CHECK(starting_pair || (r >= 2 && r <= k - 1 && k >= 4));
    const double raw = tarvel_fit_pi0_raw(fit);
    FUZZ_CHECK(std::isfinite(raw));
    // pi0 is the raw estimate clamped to [0, 1], except on a sample that
    // cannot carry an estimate, where it is reported as 1.
    if (tarvel_fit_warnings(fit) & TARVEL_WARN_DEGENERATE)
      FUZZ_CHECK(tarvel_fit_pi0(fit) == 1.0);
    else
      FUZZ_CHECK(tarvel_fit_pi0(fit) == (raw < 0.0 ? 0.0 : raw > 1.0 ? 1.0 : raw));
    tarvel_fit_free(fit);
  }
  return 0;
}
