// The floor of reading p-values, as a whole program: one number per line,
// std::from_chars over the file in 1 MB chunks, the values kept in a
// vector, their count and sum printed.  The command line's time on the same
// file is quoted against this one's in docs/BENCHMARKS.md.
//
//   build/bench/tarvel_floor_read FILE
#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tarvel_floor_read FILE\n");
    return 2;
  }
  std::FILE *in = std::fopen(argv[1], "rb");
  if (in == nullptr) {
    std::perror(argv[1]);
    return 2;
  }
  std::vector<char> buf(1 << 20);
  std::vector<double> values;
  std::size_t kept = 0;  // bytes of an unfinished line carried to the next chunk
  for (;;) {
    const std::size_t got = std::fread(buf.data() + kept, 1, buf.size() - kept, in);
    const bool last = got == 0;
    const char *p = buf.data();
    const char *end = buf.data() + kept + got;
    const char *done = p;
    while (p < end) {
      const char *nl = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      if (nl == nullptr && !last) break;
      const char *line_end = nl != nullptr ? nl : end;
      double v = 0;
      if (std::from_chars(p, line_end, v).ec == std::errc()) values.push_back(v);
      p = nl != nullptr ? nl + 1 : end;
      done = p;
    }
    kept = static_cast<std::size_t>(end - done);
    std::memmove(buf.data(), done, kept);
    if (last) break;
  }
  std::fclose(in);
  double sum = 0;
  for (double v : values) sum += v;
  std::printf("%zu values, sum %.17g\n", values.size(), sum);
  return 0;
}
