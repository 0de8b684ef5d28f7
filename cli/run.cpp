// The tarvel program: options, input, fits on a pool of threads, output.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cli.h"
#include "output.h"
#include "plot.h"
#include "pool.h"
#include "report.h"
#include "table.h"
#include "tarvel_fdr.h"

namespace tarvel_cli {

namespace {

constexpr int kExitInput = 2;
constexpr int kExitFailure = 1;
// At most this many panels in one --plot picture.
constexpr std::size_t kMaxPanels = 100;

struct FitFree {
  void operator()(tarvel_fit *f) const { tarvel_fit_free(f); }
};
using FitPtr = std::unique_ptr<tarvel_fit, FitFree>;

int input_error(const std::string &message) {
  std::fprintf(stderr, "tarvel: %s\n", message.c_str());
  return kExitInput;
}

int output_error(const std::string &what) {
  std::fprintf(stderr, "tarvel: cannot write %s: %s\n", what.c_str(), std::strerror(errno));
  return kExitFailure;
}

int write_failure(const std::string &message) {
  std::fprintf(stderr, "tarvel: %s\n", message.c_str());
  return kExitFailure;
}

// The label of a series in messages: its column and group, as far as the
// input has them.
std::string series_name(const Table &t, const Series &s, bool columns, bool grouped) {
  std::string out;
  if (columns) out += "column \"" + t.column_names[s.column] + "\"";
  if (grouped) out += std::string(out.empty() ? "" : ", ") + "group \"" + t.group_names[s.group] + "\"";
  return out;
}

// One fit and what is computed from it.
struct Job {
  FitPtr fit;
  tarvel_error err{};
  tarvel_status status = TARVEL_OK;
  std::vector<double> q;     // q-values, when needed
  std::vector<double> lfdr;  // local FDR, for --annotate
  std::size_t discoveries = 0;
  double largest_p = std::numeric_limits<double>::quiet_NaN();
};

void run_job(const Options &o, const Series &s, bool want_q, bool want_lfdr, Job &job) {
  tarvel_fit *raw = nullptr;
  job.status = tarvel_fit_create(s.values.data(), s.values.size(), &o.settings, &raw, &job.err);
  job.fit.reset(raw);
  if (job.status != TARVEL_OK) return;
  try {
    const std::size_t n = s.values.size();
    if (want_q) {
      job.q.resize(n);
      job.status = tarvel_fit_qvalues(raw, o.q_mode, s.values.data(), n, job.q.data(), &job.err);
      if (job.status != TARVEL_OK) return;
      if (o.have_fdr) {
        job.status = tarvel_discoveries(s.values.data(), job.q.data(), n, o.fdr, &job.discoveries, &job.largest_p,
                                        &job.err);
        if (job.status != TARVEL_OK) return;
      }
    }
    if (want_lfdr) {
      job.lfdr.resize(n);
      job.status = tarvel_lfdr(raw, s.values.data(), n, job.lfdr.data(), &job.err);
    }
  } catch (const std::bad_alloc &) {
    job.status = TARVEL_ENOMEM;
    std::snprintf(job.err.message, sizeof job.err.message, "out of memory");
  }
}

// A progress line on standard error while reading, only when it is a
// terminal and the read has taken more than a second.
class ProgressLine {
 public:
  ProgressLine(const std::string &source) : source_(source), start_(Clock::now()), shown_(false) {
    enabled_ = isatty(STDERR_FILENO) != 0;
  }
  void update(std::uint64_t bytes, std::uint64_t rows) {
    if (!enabled_) return;
    const auto now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    if (elapsed < 1.0 || (shown_ && std::chrono::duration<double>(now - last_).count() < 0.25)) return;
    last_ = now;
    shown_ = true;
    std::fprintf(stderr, "\rtarvel: reading %s: %llu rows, %.1f MB/s\033[K", source_.c_str(),
                 static_cast<unsigned long long>(rows), static_cast<double>(bytes) / 1e6 / elapsed);
    std::fflush(stderr);
  }
  ~ProgressLine() {
    if (shown_) std::fputs("\r\033[K", stderr);
  }

 private:
  using Clock = std::chrono::steady_clock;
  std::string source_;
  Clock::time_point start_;
  Clock::time_point last_;
  bool shown_;
  bool enabled_;
};

// The names of the appended columns: q_value and lfdr, suffixed with the
// column's name when several columns were read.
std::vector<std::string> appended_names(const Table &t) {
  std::vector<std::string> names;
  const bool several = t.column_names.size() > 1;
  for (const std::string &c : t.column_names) {
    names.push_back(several ? "q_value_" + c : "q_value");
    names.push_back(several ? "lfdr_" + c : "lfdr");
  }
  return names;
}

bool annotate(const Options &o, const std::string &source, const Table &t, const std::vector<Job> &jobs,
              Sink &out, std::string &error) {
  const char sep = t.sep != 0 ? t.sep : '\t';
  const std::vector<std::string> names = appended_names(t);
  const std::size_t groups = t.group_names.size();
  bool write_failed = false;
  std::string line;
  const bool ok = for_each_record(
      o.input, source, o.table, t,
      [&](std::string_view record, std::string_view line_end, RecordKind kind, std::size_t group,
          const std::size_t *index) {
        line.assign(record);
        if (kind == RecordKind::header) {
          // Quoted names where the header quotes its own.
          const bool quote = !record.empty() && record.front() == '"';
          for (const std::string &n : names) line += sep + (quote ? "\"" + n + "\"" : n);
        } else if (kind == RecordKind::row) {
          for (std::size_t c = 0; c < t.column_names.size(); ++c) {
            const Job &job = jobs[c * groups + group];
            const std::size_t i = index[c];
            const bool missing = i == SIZE_MAX;
            line += sep;
            line += missing ? "NA" : number_text(job.q[i], t.decimal_comma);
            line += sep;
            line += missing ? "NA" : number_text(job.lfdr[i], t.decimal_comma);
          }
        }
        line.append(line_end);
        if (!put(out, line)) {
          write_failed = true;
          return false;
        }
        return true;
      },
      error);
  return ok && !write_failed;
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
    std::printf("tarvel %s\n", tarvel_version());
    return std::fflush(stdout) == 0 ? 0 : kExitFailure;
  }

  const std::string source = opts.input == "-" ? "<stdin>" : opts.input;
  const bool annotating = !opts.annotate.empty();
  const bool columns = !opts.table.columns.empty();
  const bool grouped = !opts.table.group_by.empty();
  if (annotating && !columns)
    return input_error("--annotate needs --column: plain numbers have no table to annotate");
  opts.table.keep_text = annotating && opts.input == "-";
  // Two outputs onto one file would leave only the one written last, and a
  // plot over the input would be read back as the table: both are refused
  // before any work, by name or through links.
  const bool plotting = !opts.plot.empty();
  if (plotting && annotating && same_file(opts.plot, opts.annotate))
    return input_error("--plot and --annotate name the same file (" + opts.plot +
                       (opts.plot == opts.annotate ? "" : " and " + opts.annotate) +
                       "): only one of them would be kept; give each its own file");
  if (plotting && opts.input != "-" && same_file(opts.plot, opts.input))
    return input_error("--plot names the input " + opts.input + ": the plot would replace the table");
  // Annotating in place keeps the input's compression.
  const bool in_place = annotating && opts.input != "-" && same_file(opts.annotate, opts.input);

  Table table;
  {
    ProgressLine progress(source);
    if (!read_table(opts.input, source, opts.table, table, error,
                    [&](std::uint64_t bytes, std::uint64_t rows) { progress.update(bytes, rows); }))
      return input_error(error);
  }
  if (plotting && table.series.size() > kMaxPanels)
    return input_error("--plot: " + std::to_string(table.series.size()) + " fits: at most " +
                       std::to_string(kMaxPanels) + " panels fit in one picture");

  // The fits, on the pool; every job writes only its own slot.
  std::vector<Job> jobs(table.series.size());
  const bool want_q = opts.have_fdr || annotating;
  run_jobs(jobs.size(), opts.threads != 0 ? opts.threads : default_threads(),
           [&](std::size_t i) { run_job(opts, table.series[i], want_q, annotating, jobs[i]); });
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const Job &job = jobs[i];
    if (job.status == TARVEL_OK) continue;
    std::string where = series_name(table, table.series[i], columns, grouped);
    where = source + (where.empty() ? "" : ", " + where);
    std::fprintf(stderr, "tarvel: %s: %s\n", where.c_str(), job.err.message);
    return job.status == TARVEL_EINVAL ? kExitInput : kExitFailure;
  }

  // Notes and warnings on standard error.
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const Series &s = table.series[i];
    std::string where = series_name(table, s, columns, grouped);
    where = where.empty() ? "" : where + ": ";
    if (s.n_missing > 0)
      std::fprintf(stderr, "tarvel: note: %s%zu missing value%s left out\n", where.c_str(), s.n_missing,
                   s.n_missing == 1 ? "" : "s");
    if (opts.format != Format::text || !opts.value.empty()) continue;
    const unsigned w = tarvel_fit_warnings(jobs[i].fit.get());
    for (unsigned bit = 1; bit <= TARVEL_WARN_ALL; bit <<= 1)
      if ((w & bit) != 0) std::fprintf(stderr, "tarvel: warning: %s%s\n", where.c_str(), tarvel_warning_text(bit));
  }

  std::vector<FitReport> reports;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const Series &s = table.series[i];
    FitReport r;
    r.column = columns ? table.column_names[s.column] : "";
    r.group = grouped ? table.group_names[s.group] : "";
    r.fit = jobs[i].fit.get();
    r.n_missing = s.n_missing;
    r.have_fdr = opts.have_fdr;
    r.discoveries = jobs[i].discoveries;
    r.largest_p = jobs[i].largest_p;
    reports.push_back(std::move(r));
  }

  if (plotting) {
    std::vector<PlotPanel> panels;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      const Series &s = table.series[i];
      std::string title = series_name(table, s, columns, grouped);
      if (title.empty()) title = source;
      panels.push_back(PlotPanel{title, s.values.data(), s.values.size(), jobs[i].fit.get()});
    }
    std::string svg;
    if (!plot_svg(panels, svg, error)) {
      std::fprintf(stderr, "tarvel: --plot: %s\n", error.c_str());
      return kExitFailure;
    }
    if (!write_whole(opts.plot, "the plot", gzip_name(opts.plot), [&](Sink &out) { return put(out, svg); }, error))
      return write_failure(error);
  }
  if (annotating) {
    std::string read_error;
    const bool written = write_whole(
        opts.annotate, "the annotated table", gzip_name(opts.annotate) || (in_place && table.gzip),
        [&](Sink &out) { return annotate(opts, source, table, jobs, out, read_error); }, error);
    if (!read_error.empty()) return input_error(read_error);
    if (!written) return write_failure(error);
  }

  // The summary goes to standard output, or to standard error when the
  // annotated table takes standard output.
  std::FILE *summary_out = opts.annotate == "-" ? stderr : stdout;
  const std::string summary =
      opts.value.empty() ? format_summary(opts, reports, grouped) : format_value(opts.value, reports);
  if (!put(summary_out, summary) || std::fflush(summary_out) != 0 || std::ferror(summary_out) != 0)
    return output_error("the output");
  return 0;
}

}  // namespace

int run(int argc, const char *const *argv) {
  // Writing into a closed pipe (tarvel ... | head) ends the program quietly,
  // as it does other filters, even when the parent ignored SIGPIPE.
  signal(SIGPIPE, SIG_DFL);
  try {
    return run_checked(argc, argv);
  } catch (const std::bad_alloc &) {
    std::fputs("tarvel: out of memory\n", stderr);
    return kExitFailure;
  }
}

}  // namespace tarvel_cli
