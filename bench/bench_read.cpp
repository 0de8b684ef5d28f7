// Speed and memory of the table reader at 10^7 values.  Two files are
// written into a temporary folder: 10^7 plain numbers, one per line, and a
// 10^7-row comma-separated table "id,p,q" (R's 15 significant digits).  Each
// is read by read_table and by a streaming reader that does nothing but
// find and convert the numbers (std::from_chars over the file in 1 MB
// chunks, the values appended to a std::vector), side by side in one run;
// the ratio read_table / streaming is printed at the end.
//
// The peak resident memory of one read is measured in a forked child
// (getrusage's ru_maxrss), for both readers, and printed per value.
//
//   build/bench/tarvel_bench_read [--benchmark_filter=REGEX] [rows]
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_common.h"
#include "table.h"

namespace {

std::size_t g_rows = 10000000;
std::string g_plain, g_csv;  // the two files

// Writes the files (a few hundred megabytes) through a small buffer.
bool write_files(const std::string &dir) {
  g_plain = dir + "/plain.txt";
  g_csv = dir + "/table.csv";
  std::FILE *plain = std::fopen(g_plain.c_str(), "wb");
  std::FILE *csv = std::fopen(g_csv.c_str(), "wb");
  if (plain == nullptr || csv == nullptr) return false;
  std::fputs("id,p,q\n", csv);
  tarvel_bench::Rng rng(11);
  char line[128];
  for (std::size_t i = 0; i < g_rows; ++i) {
    const double p = rng.uniform(), q = rng.uniform();
    char *e = std::to_chars(line, line + 64, p, std::chars_format::general, 15).ptr;
    *e++ = '\n';
    std::fwrite(line, 1, static_cast<std::size_t>(e - line), plain);
    e = line;
    *e++ = 'g';
    e = std::to_chars(e, line + 128, i).ptr;
    *e++ = ',';
    e = std::to_chars(e, line + 128, p, std::chars_format::general, 15).ptr;
    *e++ = ',';
    e = std::to_chars(e, line + 128, q, std::chars_format::general, 15).ptr;
    *e++ = '\n';
    std::fwrite(line, 1, static_cast<std::size_t>(e - line), csv);
  }
  const bool ok = std::fclose(plain) == 0;
  return std::fclose(csv) == 0 && ok;
}

// The streaming reader: 1 MB chunks; for the table, the second field of
// every line after the header.
bool stream_numbers(const std::string &path, bool table, std::vector<double> &out) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  constexpr std::size_t kChunk = std::size_t(1) << 20;
  std::unique_ptr<char[]> buf(new char[kChunk + 4096]);
  std::size_t have = 0;
  bool header = table;
  bool ok = true;
  for (;;) {
    const std::size_t got = std::fread(buf.get() + have, 1, kChunk, f);
    const bool last = got == 0;
    have += got;
    const char *p = buf.get(), *end = buf.get() + have;
    for (;;) {
      const char *nl = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      if (nl == nullptr && !last) break;
      const char *line_end = nl == nullptr ? end : nl;
      if (header) {
        header = false;
      } else if (line_end > p) {
        const char *b = p;
        if (table) b = static_cast<const char *>(std::memchr(p, ',', static_cast<std::size_t>(line_end - p))) + 1;
        double v = 0.0;
        const auto res = std::from_chars(b, line_end, v);
        if (res.ec != std::errc() || (!table && res.ptr != line_end)) ok = false;
        out.push_back(v);
      }
      if (nl == nullptr) {
        p = end;
        break;
      }
      p = nl + 1;
    }
    have = static_cast<std::size_t>(end - p);
    std::memmove(buf.get(), p, have);
    if (last) break;
  }
  std::fclose(f);
  return ok;
}

bool read_with_table(const std::string &path, bool table, tarvel_cli::Table &t) {
  tarvel_cli::TableOptions o;
  if (table) o.columns = {"p"};
  std::string error;
  if (!tarvel_cli::read_table(path, path, o, t, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  return true;
}

template <bool Table, bool Stream>
void BM_read(benchmark::State &state) {
  const std::string &path = Table ? g_csv : g_plain;
  for (auto _ : state) {
    if (Stream) {
      std::vector<double> v;
      if (!stream_numbers(path, Table, v) || v.size() != g_rows) state.SkipWithError("streaming read failed");
      benchmark::DoNotOptimize(v.data());
    } else {
      tarvel_cli::Table t;
      if (!read_with_table(path, Table, t) || t.series[0].values.size() != g_rows)
        state.SkipWithError("read_table failed");
      benchmark::DoNotOptimize(t.series[0].values.data());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * g_rows));
}

bool read_all(int fd, void *to, std::size_t n) {
  char *p = static_cast<char *>(to);
  while (n > 0) {
    const ssize_t got = read(fd, p, n);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// The console report, then read_table's time over the streaming reader's
// for each file.
class ReadRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.benchmark_name();
      const std::size_t slash = name.find('/');
      if (name.compare(0, 5, "read:") != 0 || slash == std::string::npos) continue;
      const std::size_t next = name.find('/', slash + 1);  // "/iterations:N" follows
      const std::string file = name.substr(slash + 1, next == std::string::npos ? next : next - slash - 1);
      times_[file][name.substr(5, slash - 5)] = run.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-8s %14s %14s %22s\n", "file", "stream (ms)", "table (ms)", "read_table / stream");
    for (auto &f : times_) {
      const double s = f.second["stream"], t = f.second["table"];
      if (s > 0 && t > 0) std::printf("%-8s %14.1f %14.1f %21.2fx\n", f.first.c_str(), s, t, t / s);
    }
  }

 private:
  std::map<std::string, std::map<std::string, double>> times_;
};

// The peak resident set of one read, in a forked child, and the child's
// resident set before it (what it shares with this process).
struct Peak {
  long before_kb = 0, peak_kb = 0;
};

template <class Read>
Peak peak_of(Read read) {
  int fds[2];
  Peak p;
  if (pipe(fds) != 0) return p;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    long out[2] = {ru.ru_maxrss, 0};
    read();
    getrusage(RUSAGE_SELF, &ru);
    out[1] = ru.ru_maxrss;
    if (write(fds[1], out, sizeof out) != static_cast<ssize_t>(sizeof out)) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  long in[2] = {0, 0};
  if (read_all(fds[0], in, sizeof in)) {
    p.before_kb = in[0];
    p.peak_kb = in[1];
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return p;
}

}  // namespace

BENCHMARK_TEMPLATE(BM_read, false, true)->Name("read:stream/plain")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_TEMPLATE(BM_read, false, false)->Name("read:table/plain")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_TEMPLATE(BM_read, true, true)->Name("read:stream/csv")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_TEMPLATE(BM_read, true, false)->Name("read:table/csv")->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (argc > 1) g_rows = std::strtoull(argv[1], nullptr, 10);
  if (g_rows == 0) {
    std::fprintf(stderr, "usage: %s [benchmark flags] [rows]\n", argv[0]);
    return 2;
  }
  const char *tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tarvel-bench-read.XXXXXX";
  if (mkdtemp(&dir[0]) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  std::fprintf(stderr, "writing %zu rows into %s\n", g_rows, dir.c_str());
  const bool written = write_files(dir);
  if (written) {
    ReadRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\npeak resident memory of one read (forked child, getrusage), %zu values:\n", g_rows);
    std::printf("%-8s %-8s %12s %12s %16s\n", "file", "reader", "start (MB)", "peak (MB)", "bytes per value");
    for (bool table : {false, true}) {
      const std::string &path = table ? g_csv : g_plain;
      const Peak stream = peak_of([&] {
        std::vector<double> v;
        stream_numbers(path, table, v);
      });
      const Peak reader = peak_of([&] {
        tarvel_cli::Table t;
        read_with_table(path, table, t);
      });
      for (const auto &[name, p] : {std::pair<const char *, Peak>{"stream", stream}, {"table", reader}})
        std::printf("%-8s %-8s %12.1f %12.1f %16.2f\n", table ? "csv" : "plain", name, p.before_kb / 1024.0,
                    p.peak_kb / 1024.0, (p.peak_kb - p.before_kb) * 1024.0 / static_cast<double>(g_rows));
    }
  }
  std::remove(g_plain.c_str());
  std::remove(g_csv.c_str());
  rmdir(dir.c_str());
  benchmark::Shutdown();
  if (!written) {
    std::fprintf(stderr, "cannot write the files in %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
