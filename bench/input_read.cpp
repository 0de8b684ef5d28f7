// The command line's decoded input alone, as a whole program: FILE read
// through tarvel_cli::Input (plain, gzip or BGZF) into a 1 MiB buffer, as the
// table reader asks for it, and nothing else; the byte count is printed.
// Beside floor_gzread and `tarvel FILE` it shows what the inflater costs
// and how BGZF scales with threads (bench/gzip.sh).
//
//   input_read FILE [--threads N]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "input.h"

int main(int argc, char **argv) {
  if (argc != 2 && !(argc == 4 && std::strcmp(argv[2], "--threads") == 0)) {
    std::fprintf(stderr, "usage: input_read FILE [--threads N]\n");
    return 2;
  }
  tarvel_cli::Input in(argc == 4 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 0);
  std::string error;
  if (!in.open_file(argv[1], argv[1], error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  const std::size_t cap = std::size_t(1) << 20;
  std::unique_ptr<char[]> buf(new char[cap]);
  unsigned long long total = 0;
  for (;;) {
    std::size_t got = 0;
    if (!in.read(buf.get(), cap, got, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    if (got == 0) break;
    total += got;
  }
  std::printf("%llu bytes%s\n", total, in.bgzf() ? " (BGZF)" : in.gzip() ? " (gzip)" : "");
  return 0;
}
