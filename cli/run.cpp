// The tarvel program: options, input, fits on a pool of threads, output.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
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
#include "fit_threads.h"
#include "jobs.h"
#include "stream.h"
#include "output.h"
#include "plot.h"
#include "pool.h"
#include "report.h"
#include "table.h"
#include "tarvel_fdr.h"

namespace tarvel_cli {

namespace {

// At most this many panels in one --plot picture.
constexpr std::size_t kMaxPanels = 100;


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



// What the job computes besides the fit.
struct Wanted {
  bool q = false;     // q-values (for --fdr or --annotate)
  bool lfdr = false;  // local FDR and adjusted p-values kept (--annotate)
  bool path = false;  // the search's path (JSON; the plot reads it from the fit)
  bool fit = false;   // the fit itself kept (the plot); else freed once read
};

// The job's work; a failure leaves its status in job.status and its
// message in err.
// threads: how many threads the job's q-values and local FDRs may take (a
// table fitted as one series, or as fewer series than threads).
void run_job_with(const Options &o, const Series &s, const Wanted &want, unsigned threads, Job &job,
                  tarvel_workspace *ws, tarvel_error &err) {
  const std::size_t n = s.values.size();
  if (n == 0) return;  // reported as a group without values
  try {
    // A truncated sample is fitted, and everything else computed, as p / t.
    const double *p = s.values.data();
    std::vector<double> scaled;
    if (o.have_truncation) {
      scaled.resize(n);
      if (tarvel_truncated_pvalues(p, n, o.truncated_at, scaled.data(), &err) != TARVEL_OK) {
        job.status = TARVEL_EINVAL;
        std::size_t i = 0;
        while (i < n && p[i] <= o.truncated_at) ++i;
        const std::string why = "--truncated-at " + number_text(o.truncated_at) + ": the " + std::to_string(i + 1) +
                                ordinal_suffix(i + 1) + " value read, " + number_text(i < n ? p[i] : NAN) +
                                ", lies above the truncation point";
        std::snprintf(err.message, sizeof err.message, "%s", why.c_str());
        return;
      }
      p = scaled.data();
    }
    tarvel_fit *raw = nullptr;
    job.status = tarvel_fit_create_with(p, n, &o.settings, ws, &raw, &err);
    if (job.status != TARVEL_OK) return;
    keep_fit(job, raw);
    set_q_pi0(o, job);
    if (want.q) {
      job.q.resize(n);
      if (o.have_pi0) {
        // q-values at a given pi0 take the p-values under the null the fit
        // used (the identity for the theoretical null), as those of the fit
        // do.
        std::vector<double> null_p(n);
        job.status = tarvel_fit_null_p(raw, p, n, null_p.data(), &err);
        if (job.status == TARVEL_OK)
          job.status = qvalues_on_threads(null_p.data(), n, o.pi0, job.q.data(), threads, &err);
      } else if (threads > 1 && n >= kThreadedFrom && tarvel_fit_pi0_of_mode(raw, o.q_mode) > 0.0) {
        // tarvel_fit_qvalues: the q-values, at the mode's pi0, of the values
        // mapped through the fit's null when the fit was made of them so.
        const double pi0 = tarvel_fit_pi0_of_mode(raw, o.q_mode);
        if (tarvel_fit_null_used(raw) == TARVEL_NULL_EMPIRICAL) {
          std::vector<double> null_p(n);
          job.status = tarvel_fit_null_p(raw, p, n, null_p.data(), &err);
          if (job.status == TARVEL_OK)
            job.status = qvalues_on_threads(null_p.data(), n, pi0, job.q.data(), threads, &err);
        } else {
          job.status = qvalues_on_threads(p, n, pi0, job.q.data(), threads, &err);
        }
      } else {
        job.status = tarvel_fit_qvalues(raw, o.q_mode, p, n, job.q.data(), &err);
      }
      if (job.status != TARVEL_OK) return;
      if (o.have_fdr) {
        job.status = tarvel_discoveries(p, job.q.data(), n, o.fdr, &job.discoveries, &job.largest_p, &err);
        if (job.status != TARVEL_OK) return;
      }
    }
    if (want.lfdr) {
      job.lfdr.resize(n);
      job.status = lfdr_on_threads(raw, o.have_pi0, o.pi0, p, n, job.lfdr.data(), threads, &err);
      if (job.status != TARVEL_OK) return;
    }
    // Adjusted p-values, and their discoveries at the decision level (the
    // two-stage procedures' own level too).
    const double level = decision_level(o);
    std::vector<double> adjusted(o.adjust.empty() ? 0 : n);
    for (int method : o.adjust) {
      AdjustReport a;
      a.method = method;
      double largest = 0.0;
      job.status = tarvel_adjust(p, n, method, level, adjusted.data(), &err);
      if (job.status == TARVEL_OK)
        job.status = tarvel_discoveries(p, adjusted.data(), n, level, &a.discoveries, &largest, &err);
      if (job.status != TARVEL_OK) {
        const std::string why = err.message;
        std::snprintf(err.message, sizeof err.message, "--adjust %s: %s", tarvel_adjust_name(method),
                      why.c_str());
        return;
      }
      job.adjust.push_back(a);
      if (want.lfdr) job.adjusted.push_back(adjusted);
    }
    if (want.path) read_path(job);
    if (job.status != TARVEL_OK) return;
    if (!want.fit) release_fit(job);
  } catch (const std::bad_alloc &) {
    job.status = TARVEL_ENOMEM;
    std::snprintf(err.message, sizeof err.message, "out of memory");
  }
}

void run_job(const Options &o, const Series &s, const Wanted &want, unsigned threads, Job &job,
             tarvel_workspace *ws) {
  tarvel_error err{};
  run_job_with(o, s, want, threads, job, ws, err);
  if (job.status != TARVEL_OK && !job.err) keep_error(job, job.status, err);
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

// The names of the appended columns, for each column read: q_value, lfdr
// and p_METHOD for each --adjust, suffixed with the column's name when
// several columns were read.
std::vector<std::string> appended_names(const Options &o, const Table &t) {
  std::vector<std::string> names;
  const bool several = t.column_names.size() > 1;
  for (const std::string &c : t.column_names) {
    const std::string suffix = several ? "_" + c : "";
    names.push_back("q_value" + suffix);
    names.push_back("lfdr" + suffix);
    for (int m : o.adjust) names.push_back(std::string("p_") + tarvel_adjust_name(m) + suffix);
  }
  return names;
}

// A name for the header: double-quoted when the header quotes its own
// names, or when the name holds the separator, a quote or a line end
// (quotes inside doubled, as R's write.csv writes them).
std::string header_field(const std::string &name, char sep, bool header_quotes) {
  const bool needs = name.find_first_of(std::string("\"\r\n") + sep) != std::string::npos ||
                     (sep == ' ' && name.find('\t') != std::string::npos);
  if (!header_quotes && !needs) return name;
  std::string out = "\"";
  for (const char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The annotated table, record by record: each record as read, with the
// appended fields of its row.  Numbers are std::to_chars' shortest text
// that reads back as the same double (so nothing of the figure is lost),
// with a decimal comma where the table has them, and NA for a missing
// value; they are written straight into the chunk's buffer, with no string
// of their own.  format() reads only what the constructor was given (the
// fits and, for the passes past memory, the lookup, which is called in row
// order and so only with one thread formatting); write() hands the chunks
// to the sink, which writes them in 4 MB pieces behind the formatting.
class AnnotatedRows final : public ChunkSink {
 public:
  AnnotatedRows(const Options &o, const std::string &source, const Table &t, const std::vector<Job> &jobs,
                const HeldValues &lookup, Sink &out)
      : o_(o), source_(source), t_(t), jobs_(jobs), lookup_(lookup), out_(out) {
    sep_ = t.sep != 0 ? t.sep : '\t';
    groups_ = t.group_names.size();
    const std::vector<std::string> names = appended_names(o, t);
    for (const std::string &n : names) {
      header_plain_ += sep_;
      header_plain_ += header_field(n, sep_, false);
      header_quoted_ += sep_;
      header_quoted_ += header_field(n, sep_, true);
    }
    // Every appended field: a separator and at most kNumberMax bytes.
    row_extra_ = names.size() * (1 + kNumberMax);
  }

  bool format(std::string_view record, std::string_view line_end, RecordKind kind, std::size_t group,
              const std::size_t *index, std::string &out, std::string &why) const override {
    if (kind != RecordKind::row) {
      out.append(record);
      // Quoted names where the header quotes its own.
      if (kind == RecordKind::header)
        out.append(!record.empty() && record.front() == '"' ? header_quoted_ : header_plain_);
      out.append(line_end);
      return true;
    }
    // Room for the longest row, then the bytes written and the rest cut.
    const std::size_t at = out.size();
    out.resize(at + record.size() + row_extra_ + line_end.size());
    char *p = &out[at];
    std::memcpy(p, record.data(), record.size());
    p += record.size();
    const bool comma = t_.decimal_comma;
    for (std::size_t c = 0; c < t_.column_names.size(); ++c) {
      const std::size_t s = c * groups_ + group;
      const Job &job = jobs_[s];
      const std::size_t i = index[c];
      if (i == SIZE_MAX) {
        for (std::size_t f = 0; f < 2 + o_.adjust.size(); ++f) {
          *p++ = sep_;
          p = number(p, std::numeric_limits<double>::quiet_NaN(), comma);
        }
        continue;
      }
      if (lookup_) {
        double q = 0.0, lfdr = 0.0;
        if (!lookup_(s, i, q, lfdr)) {
          out.resize(at);
          why = source_ + ": the input changed since it was read";
          return false;
        }
        *p++ = sep_;
        p = number(p, q, comma);
        *p++ = sep_;
        p = number(p, lfdr, comma);
        continue;
      }
      *p++ = sep_;
      p = number(p, job.q[i], comma);
      *p++ = sep_;
      p = number(p, job.lfdr[i], comma);
      for (const std::vector<double> &adjusted : job.adjusted) {
        *p++ = sep_;
        p = number(p, adjusted[i], comma);
      }
    }
    std::memcpy(p, line_end.data(), line_end.size());
    p += line_end.size();
    out.resize(static_cast<std::size_t>(p - out.data()));
    return true;
  }

  bool write(std::string_view text) override { return out_.put(text); }
  bool write_buffer(std::string &text) override { return out_.put_buffer(text); }

 private:
  // The longest shortest text of a double: "-2.2250738585072014e-308".
  static constexpr std::size_t kNumberMax = 24;

  // Writes v at p (at most kNumberMax bytes) and returns the end.
  static char *number(char *p, double v, bool comma) {
    if (std::isnan(v)) {
      p[0] = 'N';
      p[1] = 'A';
      return p + 2;
    }
    // A local FDR of 1 is the most common figure of all (every value where
    // the density is below pi0), and to_chars takes as long for it as for
    // seventeen digits.
    if (v == 1.0) {
      *p = '1';
      return p + 1;
    }
    char *const end = std::to_chars(p, p + kNumberMax, v).ptr;
    if (comma)
      for (char *c = p; c != end; ++c)
        if (*c == '.') *c = ',';
    return end;
  }

  const Options &o_;
  const std::string &source_;
  const Table &t_;
  const std::vector<Job> &jobs_;
  const HeldValues &lookup_;
  Sink &out_;
  char sep_;
  std::size_t groups_;
  std::string header_plain_, header_quoted_;
  std::size_t row_extra_;
};

}  // namespace

bool annotate_table(const Options &o, const std::string &source, const Table &t, const std::vector<Job> &jobs,
                    Sink &out, std::string &error, const HeldValues &lookup) {
  AnnotatedRows rows(o, source, t, jobs, lookup, out);
  // The lookup of the passes past memory answers in row order: one thread.
  const unsigned threads = lookup ? 1 : o.threads != 0 ? o.threads : default_threads();
  return for_each_record_chunked(o.input, source, o.table, t, rows, threads, error);
}

namespace {

int run_checked(int argc, const char *const *argv) {
  Options opts;
  std::string error;
  if (!parse_options(argc, argv, opts, error)) {
    std::fprintf(stderr, "tarvel: %s\nTry 'tarvel --help' for more information.\n", error.c_str());
    return kExitInput;
  }
  if (opts.help) {
    std::fputs(usage_text().c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : kExitFailure;
  }
  if (opts.version) {
    std::printf("tarvel %s\n", tarvel_version());
    return std::fflush(stdout) == 0 ? 0 : kExitFailure;
  }

  const std::string source = opts.input == "-" ? "<stdin>" : opts.input;
  const bool annotating = !opts.annotate.empty();
  const bool columns = !opts.table.columns.empty();
  if (annotating && !columns)
    return input_error("--annotate needs --column: plain numbers have no table to annotate");
  opts.table.keep_text = annotating && opts.input == "-";
  opts.table.threads = opts.threads != 0 ? opts.threads : default_threads();
  opts.table.chunk_bytes = chunk_bytes_setting();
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
  if (!opts.tally_out.empty() && opts.input != "-" && same_file(opts.tally_out, opts.input))
    return input_error("--tally-out names the input " + opts.input + ": the tally would replace the table");
  if (!opts.tallies.empty()) return run_tally_files(opts);

  // Everything but --annotate, --adjust, --plot and the empirical null is
  // read in one pass into tallies, in memory bounded by them whatever the
  // number of values.  The empirical null maps every value through the
  // null estimated from them all before the fit, which counts cannot give.
  const bool empirical = opts.settings.null == TARVEL_NULL_EMPIRICAL;
  const bool held = annotating || plotting || !opts.adjust.empty() || empirical;
  if (!held) {
    ProgressLine progress(source);
    return run_streamed(opts, source, [&](std::uint64_t bytes, std::uint64_t rows) { progress.update(bytes, rows); });
  }
  opts.table.max_values = memory_budget();
  Table table;
  {
    ProgressLine progress(source);
    if (!read_table(opts.input, source, opts.table, table, error,
                    [&](std::uint64_t bytes, std::uint64_t rows) { progress.update(bytes, rows); })) {
      if (!table.over_limit) return input_error(error);
      // Past the values memory holds: an annotated table of a file is made
      // in passes over it; the rest needs every value at once.
      if (annotating && !plotting && opts.adjust.empty() && !empirical && opts.input != "-") {
        ProgressLine again(source);
        return run_annotate_streamed(
            opts, source, [&](std::uint64_t bytes, std::uint64_t rows) { again.update(bytes, rows); });
      }
      const std::string option = plotting               ? "--plot"
                                 : !opts.adjust.empty() ? "--adjust"
                                 : empirical            ? "--null empirical"
                                                        : "--annotate";
      return input_error(error + ": " + option + " needs every value in memory, at most " +
                         std::to_string(opts.table.max_values) + " in a column" +
                         (option == "--annotate" ? " from standard input (name the file to annotate it in passes)"
                                                 : ""));
    }
  }
  if (plotting && table.series.size() > kMaxPanels)
    return input_error("--plot: " + std::to_string(table.series.size()) + " fits: at most " +
                       std::to_string(kMaxPanels) + " panels fit in one picture");

  column_warnings(opts, table);

  // The fits, on the pool; every job writes only its own slot.
  std::vector<Job> jobs(table.series.size());
  Wanted want;
  want.q = opts.have_fdr || annotating;
  want.lfdr = annotating;
  want.path = opts.format == Format::json;
  want.fit = plotting;
  // Fewer series than threads (one, without groups): the threads left over
  // share out each series' q-values and local FDRs.
  const unsigned threads = opts.threads != 0 ? opts.threads : default_threads();
  const unsigned per_job =
      jobs.size() < threads ? static_cast<unsigned>(threads / std::max<std::size_t>(jobs.size(), 1)) : 1;
  run_jobs_with<Workspace>(jobs.size(), threads, [&](Workspace &w, std::size_t i) {
    run_job(opts, table.series[i], want, per_job, jobs[i], w.ws);
  });
  return report_fits(opts, source, table, jobs, nullptr);
}

}  // namespace

void read_path(Job &job) {
  const tarvel_fit *fit = job.fit.get();
  const std::size_t length = tarvel_fit_path_length(fit);
  job.path_r.resize(length);
  job.path_k.resize(length);
  job.path_criterion.resize(length);
  tarvel_error err{};
  job.status = tarvel_fit_path(fit, length, job.path_r.data(), job.path_k.data(), job.path_criterion.data(), &err);
  if (job.status != TARVEL_OK) keep_error(job, job.status, err);
}

void fit_tally(const Options &o, const tarvel_tally *tally, Job &job, tarvel_workspace *ws) {
  if (tally == nullptr || tarvel_tally_n(tally) == 0) return;
  tarvel_fit *raw = nullptr;
  tarvel_error err{};
  job.status = tarvel_fit_from_tally_with(tally, ws, &raw, &err);
  if (job.status != TARVEL_OK) {
    keep_error(job, job.status, err);
    return;
  }
  keep_fit(job, raw);
  set_q_pi0(o, job);
  if (o.format == Format::json) read_path(job);
}

void keep_error(Job &job, tarvel_status status, const tarvel_error &err) noexcept {
  job.status = status;
  job.err.reset(new (std::nothrow) tarvel_error(err));
}

void keep_error(Job &job, tarvel_status status, const char *message) noexcept {
  tarvel_error err{};
  err.status = status;
  std::snprintf(err.message, sizeof err.message, "%s", message);
  keep_error(job, status, err);
}

void keep_fit(Job &job, tarvel_fit *fit) {
  job.fit.reset(fit);
  job.figures = figures_of(fit);
  job.fitted = true;
}

void set_q_pi0(const Options &o, Job &job) {
  if (o.have_pi0) {
    job.pi0_q = o.pi0;
    job.pi0_q_reason = "given by the caller";
  } else {
    job.pi0_q = tarvel_fit_pi0_of_mode(job.fit.get(), o.q_mode);
    const char *reason = tarvel_fit_pi0_of_mode_reason(job.fit.get(), o.q_mode);
    job.pi0_q_reason = reason != nullptr ? reason : "";
  }
}

void column_warnings(const Options &opts, const Table &table) {
  // A column whose name says it holds adjusted p-values: the library's
  // sentence, which names the raw column when the header has one.
  if (!opts.table.columns.empty()) {
    std::vector<const char *> header;
    for (const std::string &h : table.header_names) header.push_back(h.c_str());
    for (std::size_t c = 0; c < table.column_names.size(); ++c) {
      char sentence[512];
      if (tarvel_column_warning(table.column_names[c].c_str(), header.data(), header.size(), sentence,
                                sizeof sentence) != 0)
        std::fprintf(stderr, "tarvel: warning: --column %s: %s\n", opts.table.columns[c].c_str(), sentence);
    }
  }
}

int report_fits(const Options &opts, const std::string &source, const Table &table, std::vector<Job> &jobs,
                const AnnotateBody &annotate_body) {
  std::string error;
  const bool annotating = !opts.annotate.empty();
  const bool plotting = !opts.plot.empty();
  const bool columns = !opts.table.columns.empty();
  const bool grouped = !opts.table.group_by.empty();
  // Annotating in place keeps the input's compression.
  const bool in_place = annotating && opts.input != "-" && same_file(opts.annotate, opts.input);
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const Job &job = jobs[i];
    if (job.status == TARVEL_OK) continue;
    std::string where = series_name(table, table.series[i], columns, grouped);
    where = source + (where.empty() ? "" : ", " + where);
    std::fprintf(stderr, "tarvel: %s: %s\n", where.c_str(), error_text(job));
    return job.status == TARVEL_EINVAL ? kExitInput : kExitFailure;
  }

  // Notes and warnings on standard error.  A group without values is
  // reported with n = 0 while the others go on.  The lines are written a
  // megabyte at a time: standard error is unbuffered, and many groups have
  // a few lines each.
  std::string notes;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (notes.size() >= (std::size_t(1) << 20)) {
      put(stderr, notes);
      notes.clear();
    }
    const Series &s = table.series[i];
    std::string where = series_name(table, s, columns, grouped);
    where = where.empty() ? "" : where + ": ";
    if (!jobs[i].fitted) {
      notes += "tarvel: warning: " + where + "no values (" + std::to_string(s.n_missing) +
               " missing): reported with n = 0\n";
      continue;
    }
    if (s.n_missing > 0)
      notes += "tarvel: note: " + where + std::to_string(s.n_missing) + " missing value" +
               (s.n_missing == 1 ? "" : "s") + " left out\n";
    if (opts.format != Format::text || !opts.value.empty()) continue;
    const unsigned w = jobs[i].figures.warnings;
    for (unsigned bit = 1; bit <= TARVEL_WARN_ALL; bit <<= 1)
      if ((w & bit) != 0) notes += "tarvel: warning: " + where + tarvel_warning_text(bit) + "\n";
  }
  put(stderr, notes);

  std::vector<FitReport> reports;
  reports.reserve(jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const Series &s = table.series[i];
    Job &job = jobs[i];
    FitReport r;
    r.column = columns ? table.column_names[s.column] : "";
    r.group = grouped ? table.group_names[s.group] : "";
    r.fit = job.fitted ? &job.figures : nullptr;
    r.n_missing = s.n_missing;
    r.pi0_q = job.pi0_q;
    r.pi0_q_reason = job.pi0_q_reason;
    r.have_fdr = opts.have_fdr;
    r.discoveries = job.discoveries;
    r.largest_p = job.largest_p;
    r.adjust = job.adjust;
    // A group without values makes no discoveries.
    if (!job.fitted)
      for (int m : opts.adjust) r.adjust.push_back(AdjustReport{m, 0});
    r.path_r = std::move(job.path_r);
    r.path_k = std::move(job.path_k);
    r.path_criterion = std::move(job.path_criterion);
    reports.push_back(std::move(r));
  }

  if (plotting) {
    // One panel per fit; groups without values have none.
    std::vector<PlotPanel> panels;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      if (!jobs[i].fit) continue;
      const Series &s = table.series[i];
      std::string title = series_name(table, s, columns, grouped);
      if (title.empty()) title = source;
      panels.push_back(PlotPanel{title, s.values.data(), s.values.size(), jobs[i].fit.get(), opts.truncated_at});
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
        [&](Sink &out) {
          return annotate_body ? annotate_body(out, read_error)
                               : annotate_table(opts, source, table, jobs, out, read_error, nullptr);
        },
        error, opts.threads != 0 ? opts.threads : default_threads(), in_place);
    if (!read_error.empty()) return input_error(read_error);
    if (!written) return write_failure(error);
  }

  // The summary goes to standard output, or to standard error when the
  // annotated table takes standard output.
  std::FILE *summary_out = opts.annotate == "-" ? stderr : stdout;
  const bool put_ok =
      opts.value.empty()
          ? write_summary(opts, reports, grouped, [&](std::string_view piece) { return put(summary_out, piece); })
          : put(summary_out, format_value(opts.value, reports));
  if (!put_ok || std::fflush(summary_out) != 0 || std::ferror(summary_out) != 0) return output_error("the output");
  return 0;
}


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
