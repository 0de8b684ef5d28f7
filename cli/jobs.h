// jobs.h - one fit of the command line and what is computed from it,
// shared by the fits of values held in memory (run.cpp) and those of
// tallies (stream.cpp).
#ifndef TARVEL_CLI_JOBS_H
#define TARVEL_CLI_JOBS_H

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <functional>

#include "cli.h"
#include "output.h"
#include "report.h"
#include "table.h"
#include "tarvel_fdr.h"

namespace tarvel_cli {

struct FitFree {
  void operator()(tarvel_fit *f) const { tarvel_fit_free(f); }
};
using FitPtr = std::unique_ptr<tarvel_fit, FitFree>;

// An allocator whose resize() leaves the doubles unset: a job's q-values
// and local FDRs are each written whole once computed (on several threads
// for a large series), and zeroing them first, 8 bytes a value on one
// thread, took as long as computing them on many.  They are read only
// after a job that succeeded.
template <class T>
struct Unset : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = Unset<U>;
  };
  Unset() = default;
  template <class U>
  Unset(const Unset<U> &) noexcept {}
  template <class U>
  void construct(U *p) noexcept {
    ::new (static_cast<void *>(p)) U;
  }
  template <class U, class... Args>
  void construct(U *p, Args &&...args) {
    ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
  }
};
using Figures = std::vector<double, Unset<double>>;

// One fit and what is computed from it.
struct Job {
  // The fit, null for a series without values (a group of NA alone).  The
  // summary reads `figures`, copied from it when it is made (`fitted`), so
  // that a path that needs nothing more frees the fit at once (release_fit).
  FitPtr fit;
  bool fitted = false;
  FitFigures figures;
  // The failure, held only by a job that failed (status not TARVEL_OK):
  // most of the many jobs of a run of many groups never need one.
  std::unique_ptr<tarvel_error> err;
  tarvel_status status = TARVEL_OK;
  double pi0_q = std::numeric_limits<double>::quiet_NaN();  // the pi0 of the q-values
  std::string pi0_q_reason;
  Figures q;     // q-values, when needed
  Figures lfdr;  // local FDR, for --annotate
  std::size_t discoveries = 0;
  double largest_p = std::numeric_limits<double>::quiet_NaN();
  std::vector<AdjustReport> adjust;             // one per --adjust
  std::vector<std::vector<double>> adjusted;    // their values, for --annotate
  std::vector<int> path_r, path_k;              // the search's path, when shown
  std::vector<double> path_criterion;
};

inline const char *ordinal_suffix(std::size_t n) {
  if (n % 100 >= 11 && n % 100 <= 13) return "th";
  return n % 10 == 1 ? "st" : n % 10 == 2 ? "nd" : n % 10 == 3 ? "rd" : "th";
}

constexpr int kExitInput = 2;
constexpr int kExitFailure = 1;

// Records a failure of the job: its status and the library's message.
// Never throws (a message that cannot be kept reads "out of memory").
void keep_error(Job &job, tarvel_status status, const tarvel_error &err) noexcept;
// The same with a message of the program's own.
void keep_error(Job &job, tarvel_status status, const char *message) noexcept;
// The message of a job that failed.
inline const char *error_text(const Job &job) { return job.err ? job.err->message : "out of memory"; }

// Takes the fit just made into job (its figures copied).
void keep_fit(Job &job, tarvel_fit *fit);

// Frees the job's fit, keeping what the summary reads of it.
inline void release_fit(Job &job) { job.fit.reset(); }

// The pi0 of the q-values of a fit, and why: --pi0's X or the mode's.
void set_q_pi0(const Options &o, Job &job);

// The search's path of the job's fit into path_r, path_k and
// path_criterion (for JSON and the plot).
void read_path(Job &job);

// The basis values one thread's fits share (tarvel_fit_create_with): made
// empty, filled by the fits; a workspace refused leaves ws NULL, and the
// fits are the same without it.
struct Workspace {
  Workspace() { tarvel_workspace_create(&ws, nullptr); }
  ~Workspace() { tarvel_workspace_free(ws); }
  Workspace(const Workspace &) = delete;
  Workspace &operator=(const Workspace &) = delete;
  tarvel_workspace *ws = nullptr;
};

// The fit of a tally into job (nothing for a tally without values): the
// pi0 of its q-values, and its path when JSON shows it.  ws: the thread's
// workspace, or NULL.
void fit_tally(const Options &o, const tarvel_tally *tally, Job &job, tarvel_workspace *ws = nullptr);

// The warnings of columns whose names say they hold adjusted p-values.
void column_warnings(const Options &opts, const Table &table);

// Writes the annotated table: the input again, with q_value, lfdr (and
// p_METHOD) of every requested column appended to each row.  The figures of
// the values of series s (Table::series order) at position i come from
// jobs[s], or, when lookup is given, from lookup(s, i, q, lfdr), called in
// the order of the rows (false: the input changed since it was read).
using HeldValues = std::function<bool(std::size_t series, std::size_t i, double &q, double &lfdr)>;
bool annotate_table(const Options &o, const std::string &source, const Table &t, const std::vector<Job> &jobs,
                    Sink &out, std::string &error, const HeldValues &lookup);

// The fits' report: failures of a fit first (the first one ends the
// program), then notes and warnings, --plot, --annotate (annotate_body, when
// given, writes the annotated table in place of the values held in
// table.series) and the summary.  Returns the exit status.
using AnnotateBody = std::function<bool(Sink &out, std::string &read_error)>;
int report_fits(const Options &opts, const std::string &source, const Table &table, std::vector<Job> &jobs,
                const AnnotateBody &annotate_body);

}  // namespace tarvel_cli

#endif
