// The table reader alone, as a whole program: read_table of the command
// line's core into held values (no fit, no tally), their count and sum
// printed, so that the reader's own time on N threads can be set beside
// the from_chars floor (tarvel_floor_read) and beside itself on one thread.
//
//   build/bench/tarvel_read_table [--threads N] [--column NAME]... [--group-by NAME] FILE
#include <cstdio>
#include <cstdlib>
#include <string>

#include "table.h"

int main(int argc, char **argv) {
  tarvel_cli::TableOptions o;
  o.max_values = 0;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--threads" && i + 1 < argc) {
      o.threads = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "--column" && i + 1 < argc) {
      o.columns.emplace_back(argv[++i]);
    } else if (a == "--group-by" && i + 1 < argc) {
      o.group_by = argv[++i];
    } else if (path.empty() && a[0] != '-') {
      path = a;
    } else {
      std::fprintf(stderr, "usage: tarvel_read_table [--threads N] [--column NAME]... [--group-by NAME] FILE\n");
      return 2;
    }
  }
  if (path.empty()) {
    std::fprintf(stderr, "usage: tarvel_read_table [--threads N] [--column NAME]... [--group-by NAME] FILE\n");
    return 2;
  }
  tarvel_cli::Table t;
  std::string error;
  if (!tarvel_cli::read_table(path, path, o, t, error)) {
    std::fprintf(stderr, "tarvel_read_table: %s\n", error.c_str());
    return 1;
  }
  unsigned long long n = 0;
  double sum = 0;
  for (const tarvel_cli::Series &s : t.series) {
    n += s.values.size();
    for (double v : s.values) sum += v;
  }
  std::printf("%llu rows, %zu groups, %llu values, sum %.17g\n", static_cast<unsigned long long>(t.rows),
              t.group_names.size(), n, sum);
  return 0;
}
