// The command line in memory bounded by tallies: see stream.h.
#include "stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "jobs.h"
#include "output.h"
#include "pool.h"
#include "report.h"
#include "table.h"
#include "tarvel_fdr.h"

namespace tarvel_cli {

namespace {

// The decimal count in the environment variable `name` when it is set and
// lies in [1, most]; 0 otherwise (unset, empty, not a number or out of range).
unsigned long long count_from_environment(const char *name, unsigned long long most) {
  const char *text = std::getenv(name);
  if (text == nullptr || *text == '\0') return 0;
  char *end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  return errno == 0 && *end == '\0' && v >= 1 && v <= most ? v : 0;
}

}  // namespace

std::uint64_t memory_budget() {
  const unsigned long long v = count_from_environment("TARVEL_MEMORY_VALUES", kMaxReadValues - 1);
  return v > 0 ? v : kMaxReadValues;
}

TallyLeases::~TallyLeases() {
  for (tarvel_tally *t : parts_) tarvel_tally_free(t);
}

tarvel_tally *TallyLeases::lease(tarvel_error &err) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!busy_) {
      busy_ = true;
      return tally_;
    }
    if (!free_.empty()) {
      tarvel_tally *t = free_.back();
      free_.pop_back();
      return t;
    }
  }
  const tarvel_settings settings = tarvel_tally_settings(tally_);
  tarvel_tally *t = nullptr;
  if (tarvel_tally_create(&settings, &t, &err) != TARVEL_OK) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    // Room for every part among the free ones, so that give_back cannot fail.
    parts_.reserve(parts_.size() + 1);
    free_.reserve(parts_.size() + 1);
  } catch (...) {
    tarvel_tally_free(t);
    throw;
  }
  parts_.push_back(t);
  return t;
}

void TallyLeases::give_back(tarvel_tally *t) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (t == tally_)
    busy_ = false;
  else
    free_.push_back(t);  // within the room reserved: there are no more free parts than parts
}

tarvel_status TallyLeases::settle(tarvel_error &err) {
  tarvel_status status = TARVEL_OK;
  for (tarvel_tally *t : parts_) {
    if (status == TARVEL_OK) status = tarvel_tally_merge(tally_, t, &err);
    tarvel_tally_free(t);
  }
  parts_.clear();
  free_.clear();
  return status;
}

std::size_t chunk_bytes_setting() {
  return static_cast<std::size_t>(count_from_environment("TARVEL_CHUNK_BYTES", 1ull << 30));
}

namespace {

struct TallyFree {
  void operator()(tarvel_tally *t) const { tarvel_tally_free(t); }
};
using TallyPtr = std::unique_ptr<tarvel_tally, TallyFree>;

int input_error(const std::string &message) {
  std::fprintf(stderr, "tarvel: %s\n", message.c_str());
  return kExitInput;
}

int failure(const std::string &message) {
  std::fprintf(stderr, "tarvel: %s\n", message.c_str());
  return kExitFailure;
}

std::string system_text(int e) { return std::strerror(e); }

// ---- scratch files ----------------------------------------------------------------

// A temporary file in TMPDIR (else the system's folder), removed from the
// folder as soon as it is made: only the open descriptor names it, so no
// end of the program (an error, a signal, kill -9) leaves it behind.
class Scratch {
 public:
  Scratch() = default;
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;
  ~Scratch() {
    if (fd_ >= 0) close(fd_);
  }
  bool create(const char *what, std::string &error) {
    const char *dir = std::getenv("TMPDIR");
    std::string path = std::string(dir != nullptr && *dir != '\0' ? dir : P_tmpdir) + "/tarvel-" + what + "-XXXXXX";
    fd_ = mkstemp(path.data());
    if (fd_ < 0) {
      error = "cannot make a temporary file for " + std::string(what) + " in " +
              path.substr(0, path.rfind('/')) + " (TMPDIR): " + system_text(errno);
      return false;
    }
    unlink(path.c_str());
    return true;
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

bool pwrite_all(int fd, const void *data, std::size_t n, std::uint64_t at) {
  const char *p = static_cast<const char *>(data);
  while (n > 0) {
    const ssize_t w = pwrite(fd, p, n, static_cast<off_t>(at));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
    at += static_cast<std::uint64_t>(w);
  }
  return true;
}

// Reads exactly n bytes at `at`; false at a short read or an error.
bool pread_all(int fd, void *data, std::size_t n, std::uint64_t at) {
  char *p = static_cast<char *>(data);
  while (n > 0) {
    const ssize_t r = pread(fd, p, n, static_cast<off_t>(at));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (r == 0) errno = EIO;
      return false;
    }
    p += r;
    n -= static_cast<std::size_t>(r);
    at += static_cast<std::uint64_t>(r);
  }
  return true;
}

// ---- the values of one series as they stream by ----------------------------------

// The order of doubles in [0, 1] as integers: the bit pattern (-0.0 taken
// as 0), which grows with the value.
inline std::uint64_t key_of(double v) {
  v += 0.0;
  std::uint64_t k;
  std::memcpy(&k, &v, sizeof k);
  return k;
}

inline double value_of(std::uint64_t k) {
  double v;
  std::memcpy(&v, &k, sizeof v);
  return v;
}

// A running hash of a sequence of values (their bit patterns, in order), by
// which a later read of the input is known to have seen the same values.
inline std::uint64_t hash_step(std::uint64_t h, double v) {
  std::uint64_t k;
  std::memcpy(&k, &v, sizeof k);
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdULL;
  k ^= k >> 33;
  return (h ^ k) * 0x9E3779B97F4A7C15ULL + 0x632BE59BD9B4E019ULL;
}

// The bins of the first histogram of --fdr: the 16 top bits of the key
// (sign, exponent, 4 bits of the fraction), 0 ... 0x3FF0 for [0, 1].
constexpr int kTopShift = 48;
constexpr std::size_t kTopBins = (std::size_t(0x3FF0000000000000) >> kTopShift) + 1;
// The values a pass gathers at most (--fdr's crossing, one range of
// --annotate): about 40 bytes each with their q-values and the order the
// library makes of them, some 80 MB.
constexpr std::uint64_t kPassValues = std::uint64_t(1) << 21;
// Each further histogram splits one bin into 2^16.
constexpr int kSplitBits = 16;
constexpr std::size_t kSplitBins = std::size_t(1) << kSplitBits;

// What one pass over the input does with the values of a series, besides
// the first pass's tally.
struct Request {
  enum Kind { none, histogram, gather } kind = none;
  // histogram: counts[b] of the keys in [lo + b * width, lo + (b + 1) * width)
  std::uint64_t lo = 0, width = 0;
  std::vector<std::uint64_t> counts;
  // gather: the values with keys in [lo, hi), at most `cap` of them
  std::uint64_t hi = 0;
  std::size_t cap = 0;
  std::vector<double> values;
  bool overflow = false;
};

// Receives the values of one series (one column within one group) from the
// reader, scaled by --truncated-at, into its tally on the first pass and
// into its request on the others.  A failure is kept and reported as the
// fit's, after the read, as the fits of held values report theirs.
class Feed : public Drain {
 public:
  Feed(const Options &o, std::vector<double> &scratch) : o_(o), scratch_(scratch) {}

  bool start(std::string &error) {
    tarvel_tally *t = nullptr;
    tarvel_error err;
    if (tarvel_tally_create(&o_.settings, &t, &err) != TARVEL_OK) {
      error = err.message;
      return false;
    }
    tally.reset(t);
    leases_.set_tally(t);
    return true;
  }

  // A feed that only tallies (the first pass, no histogram, no
  // truncation, nothing kept of the values, no hash needed by a later pass)
  // takes its values in any order: the tally of every order and split of
  // them is the same.
  bool any_order() const override { return unordered; }

  // Values in any order, from any thread: into the feed's own tally when no
  // other thread is adding to it, else into a part of its own (parts are
  // used again, at most one per thread at once), merged into the tally by
  // settle() after the read.
  void take_any(const double *p, std::size_t n) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (status != TARVEL_OK) return;
      seen += n;
    }
    tarvel_error e;
    tarvel_tally *t = leases_.lease(e);
    const tarvel_status added = t != nullptr ? tarvel_tally_add(t, p, n, &e) : e.status;
    if (t != nullptr) leases_.give_back(t);
    if (added != TARVEL_OK) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (status == TARVEL_OK) fail(added, e);
    }
  }

  // After the read: the parts merged into the tally.
  void settle() {
    tarvel_error e;
    const tarvel_status merged = leases_.settle(e);
    if (merged != TARVEL_OK && status == TARVEL_OK) fail(merged, e);
  }

  void take(const double *p, std::size_t n) override {
    if (unordered) {
      take_any(p, n);
      return;
    }
    if (status != TARVEL_OK) return;
    for (std::size_t i = 0; i < n; ++i) hash = hash_step(hash, p[i]);
    const double *v = p;
    tarvel_error e;
    if (o_.have_truncation) {
      if (scratch_.size() < n) scratch_.resize(n);
      if (tarvel_truncated_pvalues(p, n, o_.truncated_at, scratch_.data(), &e) != TARVEL_OK) {
        std::size_t i = 0;
        while (i < n && p[i] <= o_.truncated_at) ++i;
        const std::uint64_t at = seen + i + 1;
        const std::string why = "--truncated-at " + number_text(o_.truncated_at) + ": the " + std::to_string(at) +
                                ordinal_suffix(static_cast<std::size_t>(at)) + " value read, " +
                                number_text(i < n ? p[i] : NAN) + ", lies above the truncation point";
        std::snprintf(e.message, sizeof e.message, "%s", why.c_str());
        fail(TARVEL_EINVAL, e);
        return;
      }
      v = scratch_.data();
    }
    seen += n;
    if (pass == 0) {
      if (tarvel_tally_add(tally.get(), v, n, &e) != TARVEL_OK) {
        fail(e.status, e);
        return;
      }
      if (histogram) note_keys(v, n);
      if (spill != nullptr) spill(v, n);
      return;
    }
    if (sink) sink(v, n, seen - n);
    switch (request.kind) {
      case Request::none:
        break;
      case Request::histogram: {
        const std::uint64_t span = request.width * request.counts.size();
        for (std::size_t i = 0; i < n; ++i) {
          const std::uint64_t d = key_of(v[i]) - request.lo;  // wraps for keys below lo
          if (d < span) ++request.counts[d / request.width];
        }
        break;
      }
      case Request::gather:
        for (std::size_t i = 0; i < n; ++i) {
          const std::uint64_t k = key_of(v[i]);
          if (k < request.lo || k >= request.hi) continue;
          if (request.values.size() >= request.cap) {
            request.overflow = true;
            continue;
          }
          request.values.push_back(v[i] + 0.0);
        }
        break;
    }
    if (spill != nullptr) spill(v, n);
  }

  // Keeps a failure, to be reported after the read.  The message is held
  // apart, only by a feed that failed.
  void fail(tarvel_status s, const tarvel_error &e) {
    status = s;
    err.reset(new tarvel_error(e));
    err->status = s;
  }

  // The first pass's keys of v[0 .. n-1] into `few` or the histogram.
  void note_keys(const double *v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) largest = std::max(largest, key_of(v[i]));
    if (top.empty() && n <= few_limit - std::min(few_limit, few.size())) {
      for (std::size_t i = 0; i < n; ++i) few.push_back(v[i] + 0.0);
      return;
    }
    make_top();
    for (std::size_t i = 0; i < n; ++i) ++top[key_of(v[i]) >> kTopShift];
  }

  const Options &o_;
  std::vector<double> &scratch_;
  TallyPtr tally;
  bool unordered = false;  // see any_order()
  std::mutex mutex_;       // with unordered: guards status, err and seen
  TallyLeases leases_;     // with unordered: the adds to tally
  tarvel_status status = TARVEL_OK;
  std::unique_ptr<tarvel_error> err;  // set when status is not TARVEL_OK
  std::uint64_t seen = 0;  // values read in this pass
  std::uint64_t hash = 0;  // of the values read in this pass, as read
  std::uint64_t first_hash = 0;  // that of the first pass
  int pass = 0;
  // --fdr and --annotate in passes: the first histogram of the keys
  // (kTopBins), filled on the first pass.  While a series' values take no
  // more room than that histogram (at most few_limit of them) it keeps the
  // values themselves in `few` and has no histogram: many small series then
  // cost their values, not a histogram each.  The histogram is made from
  // them when they outgrow the limit, or when a caller needs it (make_top).
  bool histogram = false;
  std::size_t few_limit = 0;
  std::vector<double> few;         // while top is empty: the values, -0.0 as 0.0
  std::vector<std::uint64_t> top;
  std::uint64_t largest = 0;       // the key of the largest value (with histogram)

  // The histogram of the values kept in `few`, which are then released.
  void make_top() {
    if (!top.empty()) return;
    std::vector<std::uint64_t> counts(kTopBins, 0);
    for (const double v : few) ++counts[key_of(v) >> kTopShift];
    top.swap(counts);
    few = std::vector<double>();
  }
  Request request;
  std::function<void(const double *, std::size_t)> spill;  // the first pass's values, when kept
  // Later passes: the values with the position of the first in the series.
  std::function<void(const double *, std::size_t, std::uint64_t)> sink;
};

// The feeds of one read, by (column, group) as the reader creates them.
class Feeds {
 public:
  Feeds(const Options &o, std::size_t columns) : o_(o), columns_(columns) {}

  // The factory of TableOptions::drain.  A series the first pass did not
  // have (a later pass of an input that changed) gets a feed of its own,
  // found out by the caller's check of the groups.
  Drain *make(std::size_t column, std::size_t group) {
    const std::size_t index = group * columns_ + column;
    if (index < by_read_.size() && by_read_[index] != nullptr) return by_read_[index];
    if (frozen_) {
      stray_.emplace_back(o_, scratch_);
      stray_.back().pass = 1;
      return &stray_.back();
    }
    all_.emplace_back(o_, scratch_);
    Feed &f = all_.back();
    if (!f.start(error_)) throw std::bad_alloc();
    f.unordered = unordered;
    if (on_new) on_new(f);
    if (by_read_.size() <= index) by_read_.resize(index + 1, nullptr);
    by_read_[index] = &f;
    return &f;
  }

  // The feed of series i of the table (column-major, as Table::series).
  Feed &of(const Table &t, std::size_t i) {
    const Series &s = t.series[i];
    return *by_read_.at(s.group * columns_ + s.column);
  }
  // After the first read: from now on no feed is added, and each feed
  // keeps the hash of the values it was given.
  void freeze() {
    frozen_ = true;
    // The parts of each feed merged into its tally, the feeds on the
    // threads at once (each touches its own tally alone).
    std::size_t with_parts = 0;
    for (Feed &f : all_) with_parts += f.leases_.parts() > 0 ? 1 : 0;
    if (with_parts > 1)
      run_jobs(all_.size(), o_.table.threads, [&](std::size_t i) { all_[i].settle(); });
    for (Feed &f : all_) {
      f.settle();  // nothing left to merge when done above
      f.first_hash = f.hash;
      f.unordered = false;
    }
  }
  std::function<void(Feed &)> on_new;
  // The feeds made from now on only tally, in any order (Feed::any_order):
  // for a read with no later pass, no histogram and no truncation.
  bool unordered = false;

 private:
  const Options &o_;
  std::size_t columns_;
  std::deque<Feed> all_, stray_;
  std::vector<Feed *> by_read_;
  std::vector<double> scratch_;
  std::string error_;
  bool frozen_ = false;
};

// Makes a feed gather the first histogram of its keys, its values kept
// instead while they take less room (see Feed::few).  With a small value
// budget (TARVEL_MEMORY_VALUES) the histogram comes at once, so that small
// inputs take the passes large ones take.
std::function<void(Feed &)> wants_histogram() {
  const std::size_t few_limit = memory_budget() < kTopBins ? 0 : kTopBins;
  return [few_limit](Feed &f) {
    f.histogram = true;
    f.few_limit = few_limit;
  };
}

// Whether a later pass read the input as the first did: the same groups and
// the same number of values and missing fields in every series.
bool same_read(const Table &first, const Table &again) {
  if (first.group_names != again.group_names || first.column_names != again.column_names ||
      first.series.size() != again.series.size())
    return false;
  for (std::size_t i = 0; i < first.series.size(); ++i)
    if (first.series[i].values.count() != again.series[i].values.count() ||
        first.series[i].n_missing != again.series[i].n_missing)
      return false;
  return true;
}

// Reads the input once more into the feeds' requests.  Standard input is
// read from its copy.
bool read_again(const Options &o, const std::string &source, int stdin_copy, const Table &first, Feeds &feeds,
                std::string &error) {
  TableOptions t = o.table;
  t.keep_text = false;
  t.max_values = 0;
  t.copy_to = -1;
  t.read_from = stdin_copy;
  t.drain = [&](std::size_t c, std::size_t g) { return feeds.make(c, g); };
  Table again;
  for (std::size_t i = 0; i < first.series.size(); ++i) {
    Feed &f = feeds.of(first, i);
    f.seen = 0;
    f.hash = 0;
    f.pass = 1;
  }
  if (!read_table(o.input, source, t, again, error)) return false;
  bool same = same_read(first, again);
  for (std::size_t i = 0; i < first.series.size() && same; ++i) {
    const Feed &f = feeds.of(first, i);
    same = f.hash == f.first_hash;
  }
  if (!same) {
    error = source + ": the input changed since it was read";
    return false;
  }
  return true;
}

// ---- --fdr: the exact decision from passes over the values ---------------------------
//
// With M values of which p_(1) <= ... <= p_(M), and c = pi0 * M formed
// first as tarvel_qvalues forms it, the discoveries at level alpha < 1 are
// D = max{j : (c * p_(j)) / j <= alpha} (0 when there is none), and the
// largest p is p_(D): the q-value of p_(i) is the minimum of the terms at
// j >= i (with 1), so q <= alpha holds exactly up to the last j whose term
// is at most alpha.  At alpha = 1 every value is a discovery.
//
// A bin of values (keys in [lo, hi), n of them, C values at or below its
// top) can hold the last such j only if (c * x_lo) / C <= alpha, x_lo the
// smallest double of the bin: every value x of the bin has x >= x_lo and
// rank j <= C, and rounded multiplication and division keep these orders,
// so (c * x) / j >= (c * x_lo) / C.  The first histogram (16 top bits of
// the key, made during the read) gives every bin's n and C exactly; from
// the top down, bins that fail the test hold no discovery, the first bin
// that passes is gathered (with the bins below it, as many as the budget
// takes) and its q-values computed by tarvel_qvalues_range with the
// sample's ranks (the values below it counted exactly) and a carry of 1:
// every value above has a term over alpha, so the q-values at or below
// alpha, and their count, are those of the whole sample.  When none of the
// gathered values is a discovery the search goes on below them.  A bin with
// more values than the budget is split into 2^16 by one more pass; a bin of
// a single key is one value repeated, whose decision is the test itself.
// Every figure reported comes from a comparison that is exact, none from
// an estimate.  A series of few values (Feed::few) has them all gathered
// at once after the first read, which needs no pass.

struct Level {
  std::uint64_t lo = 0, width = 0;  // bin b: keys [lo + b * width, lo + (b + 1) * width)
  std::vector<std::uint64_t> counts;
  std::vector<std::uint64_t> at_or_below;  // values with keys below the top of bin b
  std::size_t next = 0;                    // bins >= next are known to hold no discovery
};

struct FdrSearch {
  std::uint64_t total = 0;  // M
  double pi0 = 1.0, scale = 0.0, alpha = 0.0;
  std::size_t budget = 0;
  std::vector<Level> levels;
  // A gather in flight: keys [lo, hi), the values below lo, the count expected.
  std::uint64_t gather_lo = 0, gather_hi = 0, gather_below = 0, gather_count = 0;
  std::size_t gather_first_bin = 0;
  bool done = false;
  std::size_t discoveries = 0;
  double largest_p = std::numeric_limits<double>::quiet_NaN();
};

void push_level(FdrSearch &s, std::uint64_t lo, std::uint64_t width, std::vector<std::uint64_t> counts,
                std::uint64_t below) {
  Level l;
  l.lo = lo;
  l.width = width;
  l.counts = std::move(counts);
  l.at_or_below.resize(l.counts.size());
  std::uint64_t c = below;
  for (std::size_t b = 0; b < l.counts.size(); ++b) l.at_or_below[b] = c += l.counts[b];
  l.next = l.counts.size();
  s.levels.push_back(std::move(l));
}

// Moves the search on without reading: returns the request of the next
// pass (none when the search is done).
Request next_request(FdrSearch &s) {
  Request r;
  while (!s.done && !s.levels.empty()) {
    Level &l = s.levels.back();
    if (l.next == 0) {
      s.levels.pop_back();  // nothing in this bin: on to the bins below it one level up
      continue;
    }
    const std::size_t b = l.next - 1;
    const std::uint64_t n = l.counts[b];
    const std::uint64_t c = l.at_or_below[b];
    const std::uint64_t key_lo = l.lo + b * l.width;
    if (n == 0 || !((s.scale * value_of(key_lo)) / static_cast<double>(c) <= s.alpha)) {
      l.next = b;
      continue;
    }
    if (l.width == 1) {
      // One value, n times: its q-value is its term at its last rank c.
      s.done = true;
      s.discoveries = static_cast<std::size_t>(c);
      s.largest_p = value_of(key_lo) + 0.0;
      break;
    }
    if (n > s.budget) {
      r.kind = Request::histogram;
      r.lo = key_lo;
      r.width = l.width >> kSplitBits;
      r.counts.assign(kSplitBins, 0);
      l.next = b;  // after the split, the search goes on below this bin
      s.gather_below = c - n;
      return r;
    }
    std::size_t first = b;
    std::uint64_t sum = n;
    while (first > 0 && sum + l.counts[first - 1] <= s.budget) sum += l.counts[--first];
    s.gather_lo = l.lo + first * l.width;
    s.gather_hi = key_lo + l.width;
    s.gather_below = c - sum;
    s.gather_count = sum;
    s.gather_first_bin = first;
    r.kind = Request::gather;
    r.lo = s.gather_lo;
    r.hi = s.gather_hi;
    r.cap = static_cast<std::size_t>(sum);
    r.values.reserve(r.cap);
    return r;
  }
  s.done = true;
  return r;
}

// The discoveries among gathered values (all the values with keys in a
// range, `below` values of the sample under it, every value above it with
// a term over alpha): their q-values by tarvel_qvalues_range with a carry of
// 1.  When one of them is a discovery the search is done (true).
bool decide_gathered(FdrSearch &s, const std::vector<double> &values, std::uint64_t below) {
  std::vector<double> q(values.size());
  double range_min = 1.0;
  tarvel_error err;
  if (tarvel_qvalues_range(values.data(), values.size(), below, s.total, s.pi0, 1.0, q.data(), &range_min, &err) !=
      TARVEL_OK)
    throw std::runtime_error(err.message);
  std::size_t found = 0;
  double largest = 0.0;
  for (std::size_t i = 0; i < q.size(); ++i) {
    if (!(q[i] <= s.alpha)) continue;
    if (found == 0 || values[i] > largest) largest = values[i];
    ++found;
  }
  if (found == 0) return false;
  s.done = true;
  s.discoveries = static_cast<std::size_t>(below + found);
  s.largest_p = largest + 0.0;
  return true;
}

// Takes in what a pass gathered for the request r; false when the input
// changed since the first read.
bool take_result(FdrSearch &s, Request &r) {
  if (r.kind == Request::histogram) {
    std::uint64_t sum = 0;
    for (std::uint64_t c : r.counts) sum += c;
    const Level &parent = s.levels.back();
    if (sum != parent.counts[parent.next]) return false;
    push_level(s, r.lo, r.width, std::move(r.counts), s.gather_below);
    return true;
  }
  if (r.kind != Request::gather) return true;
  if (r.overflow || r.values.size() != s.gather_count) return false;
  if (!decide_gathered(s, r.values, s.gather_below)) s.levels.back().next = s.gather_first_bin;
  r.values = std::vector<double>();
  return true;
}

// The fit of a feed's tally into a job (a tally without values leaves the
// job without a fit: a group of missing values alone).  Unless keep is set
// the fit is freed once the job holds what the summary reads of it.
void fit_feed(const Options &o, Feed &f, Job &job, bool keep, tarvel_workspace *ws) {
  if (f.status != TARVEL_OK) {
    keep_error(job, f.status, *f.err);
    return;
  }
  try {
    fit_tally(o, f.tally.get(), job, ws);
    if (!keep) release_fit(job);
  } catch (const std::bad_alloc &) {
    keep_error(job, TARVEL_ENOMEM, "out of memory");
  }
}

// The fits of the feeds, on the pool; keep: the jobs keep their fits.
std::vector<Job> fit_feeds(const Options &o, const Table &table, Feeds &feeds, bool keep) {
  std::vector<Job> jobs(table.series.size());
  std::vector<Feed *> of(table.series.size());
  for (std::size_t i = 0; i < of.size(); ++i) of[i] = &feeds.of(table, i);
  run_jobs_with<Workspace>(jobs.size(), o.threads != 0 ? o.threads : default_threads(),
                           [&](Workspace &w, std::size_t i) { fit_feed(o, *of[i], jobs[i], keep, w.ws); });
  return jobs;
}

// --fdr's decisions of every fitted series, in as few passes as the
// searches need together.
bool decide(const Options &o, const std::string &source, int stdin_copy, const Table &table, Feeds &feeds,
            std::vector<Job> &jobs, std::string &error) {
  std::vector<FdrSearch> searches(jobs.size());
  std::size_t active = 0;
  for (std::size_t i = 0; i < jobs.size(); ++i) active += jobs[i].fitted ? 1 : 0;
  const std::size_t budget = static_cast<std::size_t>(
      std::max<std::uint64_t>(std::min<std::uint64_t>(memory_budget(), kPassValues) /
                                  std::max<std::size_t>(active, 1),
                              std::min<std::uint64_t>(memory_budget(), 4096)));
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    FdrSearch &s = searches[i];
    Feed &f = feeds.of(table, i);
    if (!jobs[i].fitted) {
      s.done = true;
      continue;
    }
    s.total = jobs[i].figures.n;
    s.pi0 = jobs[i].pi0_q;
    s.scale = s.pi0 * static_cast<double>(s.total);
    s.alpha = o.fdr;
    s.budget = budget;
    if (o.fdr >= 1.0) {
      s.done = true;
      s.discoveries = static_cast<std::size_t>(s.total);
      s.largest_p = value_of(f.largest) + 0.0;
      continue;
    }
    if (f.top.empty()) {
      // The values themselves were kept: every one of them is gathered at
      // once, below none and with nothing above, and no pass is needed.
      if (f.few.size() != s.total) throw std::runtime_error("the values kept differ from those fitted");
      decide_gathered(s, f.few, 0);
      s.done = true;
      f.few = std::vector<double>();
      continue;
    }
    push_level(s, 0, std::uint64_t(1) << kTopShift, std::move(f.top), 0);
    f.top = std::vector<std::uint64_t>();
  }
  for (;;) {
    bool any = false;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      Feed &f = feeds.of(table, i);
      f.request = searches[i].done ? Request() : next_request(searches[i]);
      f.pass = 1;
      any = any || f.request.kind != Request::none;
    }
    if (!any) break;
    if (!read_again(o, source, stdin_copy, table, feeds, error)) return false;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      Feed &f = feeds.of(table, i);
      if (!take_result(searches[i], f.request)) {
        error = source + ": the input changed since it was read";
        return false;
      }
      f.request = Request();
    }
  }
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    jobs[i].discoveries = searches[i].discoveries;
    jobs[i].largest_p = searches[i].largest_p;
  }
  return true;
}

// ---- tally files -------------------------------------------------------------------

// The key of a tally in a file: the column's name (empty for plain
// numbers), and with groups "COLUMN<TAB>GROUP".
std::string tally_key(const Options &o, const Table &t, const Series &s) {
  std::string key = o.table.columns.empty() ? std::string() : t.column_names[s.column];
  if (!o.table.group_by.empty()) key += "\t" + t.group_names[s.group];
  return key;
}

int write_tallies(const Options &o, const Table &table, Feeds &feeds) {
  // Failures of the values (--truncated-at) end the program as the fits'
  // would; a group without values is written too (a merge may fill it).
  for (std::size_t i = 0; i < table.series.size(); ++i) {
    Feed &f = feeds.of(table, i);
    if (f.status != TARVEL_OK) {
      const Series &s = table.series[i];
      std::string where;
      if (!o.table.columns.empty()) where += "column \"" + table.column_names[s.column] + "\"";
      if (!o.table.group_by.empty())
        where += std::string(where.empty() ? "" : ", ") + "group \"" + table.group_names[s.group] + "\"";
      std::fprintf(stderr, "tarvel: %s%s: %s\n", (o.input == "-" ? std::string("<stdin>") : o.input).c_str(),
                   where.empty() ? "" : (", " + where).c_str(), f.err->message);
      return f.status == TARVEL_EINVAL ? kExitInput : kExitFailure;
    }
  }
  std::string bytes;
  // The missing fields the reader left out are counted in each tally as its
  // NaN values, so that its fit reports them; added from one block of NaN.
  std::size_t most_missing = 0;
  for (const Series &s : table.series) most_missing = std::max(most_missing, s.n_missing);
  const std::vector<double> nan(std::min<std::size_t>(most_missing, 4096), std::numeric_limits<double>::quiet_NaN());
  for (std::size_t i = 0; i < table.series.size(); ++i) {
    Feed &f = feeds.of(table, i);
    tarvel_error err;
    const std::string key = tally_key(o, table, table.series[i]);
    if (tarvel_tally_set_key(f.tally.get(), key.c_str(), &err) != TARVEL_OK) return input_error(err.message);
    for (std::size_t left = table.series[i].n_missing; left > 0;) {
      const std::size_t m = std::min(left, nan.size());
      if (tarvel_tally_add(f.tally.get(), nan.data(), m, &err) != TARVEL_OK) return failure(err.message);
      left -= m;
    }
    std::size_t size = 0;
    if (tarvel_tally_write(f.tally.get(), nullptr, &size, &err) != TARVEL_OK && size == 0)
      return failure("--tally-out: " + std::string(err.message));
    const std::size_t at = bytes.size();
    bytes.resize(at + size);
    if (tarvel_tally_write(f.tally.get(), &bytes[at], &size, &err) != TARVEL_OK)
      return failure("--tally-out: " + std::string(err.message));
    bytes.resize(at + size);
  }
  std::string error;
  if (!write_whole(o.tally_out, "the tally", false, [&](Sink &out) { return put(out, bytes); }, error))
    return failure(error);
  return 0;
}

// The whole of a file, or a message.
bool read_whole(const std::string &path, std::string &out, std::string &error) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    error = path + ": cannot open: " + system_text(errno);
    return false;
  }
  out.clear();
  char buf[1 << 16];
  for (;;) {
    const std::size_t got = std::fread(buf, 1, sizeof buf, f);
    out.append(buf, got);
    if (got < sizeof buf) break;
  }
  const bool failed = std::ferror(f) != 0;
  const int e = errno;
  std::fclose(f);
  if (failed) {
    error = path + ": cannot read: " + system_text(e);
    return false;
  }
  return true;
}

std::string shown_key(const std::string &key) {
  std::string out = "\"";
  for (char c : key) {
    if (c == '\t')
      out += "\\t";
    else if (c == '"' || c == '\\')
      out += std::string("\\") + c;
    else
      out += c;
  }
  return out + "\"";
}

}  // namespace

int run_tally_files(const Options &opts) {
  // Records of the same key merge, in order of first appearance.
  std::vector<TallyPtr> merged;
  std::vector<std::string> keys;
  std::unordered_map<std::string, std::size_t> index;
  std::string bytes, error;
  // One file named twice would count its values twice.
  for (std::size_t i = 0; i < opts.tallies.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (same_file(opts.tallies[i], opts.tallies[j]))
        return input_error("--tally " + opts.tallies[i] + ": the same file as --tally " + opts.tallies[j] +
                           ": its values would be counted twice");
  for (const std::string &path : opts.tallies) {
    if (!read_whole(path, bytes, error)) return input_error(error);
    if (bytes.empty()) return input_error(path + ": empty: no tally in it");
    std::size_t at = 0;
    for (std::size_t record = 1; at < bytes.size(); ++record) {
      tarvel_error err;
      std::size_t size = 0;
      const std::string where = path + ": record " + std::to_string(record) + " (at byte " + std::to_string(at) + ")";
      if (tarvel_tally_record_size(bytes.data() + at, bytes.size() - at, &size, &err) != TARVEL_OK)
        return input_error(where + ": " + err.message);
      tarvel_tally *raw = nullptr;
      if (tarvel_tally_read(bytes.data() + at, size, &raw, &err) != TARVEL_OK)
        return input_error(where + ": " + err.message);
      TallyPtr t(raw);
      at += size;
      const std::string key = tarvel_tally_key(t.get());
      const std::string named = path + ": record " + std::to_string(record) + " (key " + shown_key(key) + ")";
      if (opts.settings_given) {
        // Settings on the command line must be the tally's (without them
        // the files' own are used): an empty tally of them takes the
        // record only when they are, and says which differs.
        tarvel_tally *probe = nullptr;
        if (tarvel_tally_create(&opts.settings, &probe, &err) != TARVEL_OK) return input_error(err.message);
        TallyPtr own(probe);
        if (tarvel_tally_merge(own.get(), t.get(), &err) != TARVEL_OK)
          return input_error(named + ": the settings given differ from the tally's: " + err.message);
      }
      const auto it = index.find(key);
      if (it == index.end()) {
        index.emplace(key, merged.size());
        keys.push_back(key);
        merged.push_back(std::move(t));
        continue;
      }
      if (tarvel_tally_merge(merged[it->second].get(), t.get(), &err) != TARVEL_OK)
        return input_error(named + ": " + err.message);
    }
  }

  // The keys as columns and groups: "COLUMN<TAB>GROUP" when any key has a
  // tab, else the column alone (empty: plain numbers).
  bool grouped = false, named_columns = false;
  for (const std::string &k : keys) {
    grouped = grouped || k.find('\t') != std::string::npos;
    named_columns = named_columns || !k.empty();
  }
  Options o = opts;
  Table table;
  o.table.columns.clear();
  o.table.group_by = grouped ? "group" : "";
  std::unordered_map<std::string, std::size_t> column_index, group_index;
  std::vector<std::pair<std::size_t, std::size_t>> place;
  for (const std::string &k : keys) {
    const std::size_t tab = grouped ? k.find('\t') : std::string::npos;
    if (grouped && tab == std::string::npos)
      return input_error("--tally: the key " + shown_key(k) +
                         " names no group where others do (COLUMN<TAB>GROUP): tallies of grouped and ungrouped "
                         "reads do not mix");
    const std::string column = tab == std::string::npos ? k : k.substr(0, tab);
    const std::string group = tab == std::string::npos ? std::string() : k.substr(tab + 1);
    auto c = column_index.emplace(column, table.column_names.size());
    if (c.second) table.column_names.push_back(column);
    auto g = group_index.emplace(group, table.group_names.size());
    if (g.second) table.group_names.push_back(group);
    place.emplace_back(c.first->second, g.first->second);
  }
  if (named_columns)
    for (const std::string &c : table.column_names) o.table.columns.push_back(c);
  // Column-major series, as a table's; a (column, group) no file has is a
  // group without values.
  const std::size_t groups = table.group_names.size();
  table.series.resize(table.column_names.size() * groups);
  std::vector<const tarvel_tally *> of(table.series.size(), nullptr);
  for (std::size_t i = 0; i < table.series.size(); ++i) {
    table.series[i].column = i / groups;
    table.series[i].group = i % groups;
  }
  for (std::size_t r = 0; r < keys.size(); ++r) {
    const std::size_t i = place[r].first * groups + place[r].second;
    of[i] = merged[r].get();
    table.series[i].n_missing = static_cast<std::size_t>(tarvel_tally_n_missing(merged[r].get()));
  }
  std::vector<Job> jobs(table.series.size());
  const unsigned threads = o.threads != 0 ? o.threads : default_threads();
  run_jobs_with<Workspace>(jobs.size(), threads, [&](Workspace &w, std::size_t i) {
    try {
      fit_tally(o, of[i], jobs[i], w.ws);
      release_fit(jobs[i]);
    } catch (const std::bad_alloc &) {
      keep_error(jobs[i], TARVEL_ENOMEM, "out of memory");
    }
  });
  std::string source = opts.tallies.front();
  if (opts.tallies.size() > 1) source += " and " + std::to_string(opts.tallies.size() - 1) + " more";
  return report_fits(o, source, table, jobs, nullptr);
}

int run_streamed(const Options &opts, const std::string &source, const Progress &progress) {
  std::string error;
  const std::size_t columns = opts.table.columns.empty() ? 1 : opts.table.columns.size();
  Feeds feeds(opts, columns);
  // --fdr needs passes over the values: standard input is kept in a
  // temporary file as it is read.
  const bool passes = opts.have_fdr && opts.fdr < 1.0;
  Scratch copy;
  if (passes && opts.input == "-" && !copy.create("input", error)) return failure(error);
  if (opts.have_fdr) feeds.on_new = wants_histogram();
  feeds.unordered = !opts.have_fdr && !opts.have_truncation;
  TableOptions t = opts.table;
  t.keep_text = false;
  t.max_values = 0;
  t.copy_to = copy.fd();
  t.drain = [&](std::size_t c, std::size_t g) { return feeds.make(c, g); };
  Table table;
  if (!read_table(opts.input, source, t, table, error, progress)) {
    // A copy that cannot be written is a failure of this program's own
    // writing, not of the input.
    if (copy.fd() >= 0 && error.rfind("<stdin>: cannot write its copy", 0) == 0) return failure(error);
    return input_error(error);
  }
  feeds.freeze();
  column_warnings(opts, table);
  if (!opts.tally_out.empty()) return write_tallies(opts, table, feeds);
  std::vector<Job> jobs = fit_feeds(opts, table, feeds, false);
  bool fits_ok = true;
  for (const Job &j : jobs) fits_ok = fits_ok && j.status == TARVEL_OK;
  if (opts.have_fdr && fits_ok) {
    try {
      if (!decide(opts, source, copy.fd(), table, feeds, jobs, error)) return input_error(error);
    } catch (const std::runtime_error &e) {
      return failure(std::string("--fdr: ") + e.what());
    }
  }
  return report_fits(opts, source, table, jobs, nullptr);
}

namespace {

// ---- --annotate in passes -------------------------------------------------------------
//
// The q-values of a series too large for memory are computed by value
// ranges from the largest down (tarvel_qvalues_range), each range holding
// at most a budget of values, values equal to each other never split:
//  1. the first pass fills the tallies and, for each series, the histogram
//     of the 16 top bits of its values' keys;
//  2. the bins are cut, from the top down, into segments of at most the
//     budget (a bin of more is a segment alone); a second pass over the
//     input writes every value with its position in the series into its
//     segment of a temporary file (the counts are known, so each segment
//     has its place);
//  3. each segment, from the largest values down: one that fits is read
//     whole and given its q-values (the values below it counted exactly,
//     the carry of the segments above) and local FDRs; one that does not is
//     cut by a histogram of its own into 2^16 finer bins and again into
//     segments (a bin of one key is one value repeated: its q-value is that
//     of one value at the last rank of the run).  The results (position,
//     q-value, local FDR) are appended segment after segment to a temporary
//     file, each segment in the order of the positions;
//  4. the output pass reads the input again and takes each value's figures
//     from the merge of the segments by position.
// Temporary files are removed from their folder when made (see Scratch).

struct Placed {
  std::uint64_t index;
  double value;
};
struct Result {
  std::uint64_t index;
  double q, lfdr;
};

// Records written at their place in a file, through a buffer.
class PlacedWriter {
 public:
  PlacedWriter(int fd, std::uint64_t at, std::size_t buffer)
      : fd_(fd), at_(at), cap_(std::max<std::size_t>(buffer, 1)) {}
  bool add(const Placed &p) {
    if (buf_.capacity() < cap_) buf_.reserve(cap_);
    buf_.push_back(p);
    return buf_.size() < cap_ || flush();
  }
  bool flush() {
    if (buf_.empty()) return true;
    const bool ok = pwrite_all(fd_, buf_.data(), buf_.size() * sizeof(Placed), at_);
    at_ += buf_.size() * sizeof(Placed);
    buf_.clear();
    return ok;
  }

 private:
  int fd_;
  std::uint64_t at_;
  std::size_t cap_;
  std::vector<Placed> buf_;
};

// Reads records of type T from [at, at + count records) of a file, in order.
template <class T>
class RecordReader {
 public:
  RecordReader(int fd, std::uint64_t at, std::uint64_t count, std::size_t buffer)
      : fd_(fd), at_(at), left_(count), cap_(static_cast<std::size_t>(std::min<std::uint64_t>(buffer, count))) {}
  // The next record; false at the end or on a read error (ok() tells).
  bool next(T &out) {
    if (pos_ == buf_.size()) {
      if (left_ == 0) return false;
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, std::max<std::size_t>(cap_, 1)));
      buf_.resize(n);
      if (!pread_all(fd_, buf_.data(), n * sizeof(T), at_)) {
        ok_ = false;
        left_ = 0;
        return false;
      }
      at_ += n * sizeof(T);
      left_ -= n;
      pos_ = 0;
    }
    out = buf_[pos_++];
    return true;
  }
  bool ok() const { return ok_; }

 private:
  int fd_;
  std::uint64_t at_, left_;
  std::size_t cap_;
  std::vector<T> buf_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// A segment of a series: the values with keys in [lo, hi), `count` of them,
// `below` values of the series under lo; its records at `at` (records) of
// its file.
struct Segment {
  std::uint64_t lo = 0, hi = 0, count = 0, below = 0, at = 0;
};

// Cuts the bins of a histogram (bin b: keys [lo + b * width, ...)), from
// the top down, into segments of at most budget values; a bin of more is a
// segment alone.  The segments come largest values first, placed one after
// another from `at` on.
std::vector<Segment> cut_segments(std::uint64_t lo, std::uint64_t width, const std::vector<std::uint64_t> &counts,
                                  std::uint64_t below, std::uint64_t budget, std::uint64_t at) {
  std::vector<std::uint64_t> under(counts.size());  // values in bins below b
  std::uint64_t c = below;
  for (std::size_t b = 0; b < counts.size(); ++b) {
    under[b] = c;
    c += counts[b];
  }
  std::vector<Segment> out;
  std::size_t b = counts.size();
  while (b > 0) {
    if (counts[b - 1] == 0) {
      --b;
      continue;
    }
    Segment s;
    s.hi = lo + b * width;
    std::size_t first = b - 1;
    std::uint64_t sum = counts[first];
    if (sum <= budget)
      while (first > 0 && sum + counts[first - 1] <= budget) sum += counts[--first];
    s.lo = lo + first * width;
    s.count = sum;
    s.below = under[first];
    s.at = at;
    at += sum;
    out.push_back(s);
    b = first;
  }
  return out;
}

// The segment of a key among segments that come largest first.
inline std::size_t segment_of(const std::vector<Segment> &segs, std::uint64_t key) {
  std::size_t lo = 0, hi = segs.size();  // the first segment whose lo <= key
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (segs[mid].lo <= key)
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

// The q-values and local FDRs of one series, segment by segment.
class SeriesRanges {
 public:
  SeriesRanges(const Options &o, const tarvel_fit *fit, double pi0, std::uint64_t budget)
      : o_(o), fit_(fit), pi0_(pi0), total_(tarvel_fit_n(fit)), budget_(budget) {}

  bool open(std::string &error) { return results_.create("results", error); }

  // Works through the segments of a file, largest values first.
  bool process(int fd, const std::vector<Segment> &segs, std::string &error) {
    for (const Segment &s : segs)
      if (!process_one(fd, s, error)) return false;
    return true;
  }

  // The results, in segments of ascending positions.
  struct Part {
    std::uint64_t at, count;
  };
  const std::vector<Part> &parts() const { return parts_; }
  int results_fd() const { return results_.fd(); }
  std::uint64_t discoveries = 0;
  double largest_p = std::numeric_limits<double>::quiet_NaN();

 private:
  bool process_one(int fd, const Segment &s, std::string &error) {
    if (s.count <= budget_ || s.hi - s.lo == 1) return leaf(fd, s, error);
    // Too many values: a histogram of 2^16 finer bins, then its segments in
    // a file of their own.
    const std::uint64_t width = (s.hi - s.lo) >> kSplitBits;
    std::vector<std::uint64_t> counts(kSplitBins, 0);
    {
      RecordReader<Placed> in(fd, s.at * sizeof(Placed), s.count, 4096);
      Placed p;
      std::uint64_t n = 0;
      while (in.next(p)) {
        ++counts[(key_of(p.value) - s.lo) / width];
        ++n;
      }
      if (!in.ok() || n != s.count) return io_error(error);
    }
    const std::vector<Segment> subs = cut_segments(s.lo, width, counts, s.below, budget_, 0);
    Scratch file;
    if (!file.create("ranges", error)) return false;
    {
      const std::size_t buffer = std::max<std::size_t>(64, (std::size_t(32) << 20) / sizeof(Placed) / subs.size());
      std::vector<PlacedWriter> out;
      out.reserve(subs.size());
      for (const Segment &x : subs) out.emplace_back(file.fd(), x.at * sizeof(Placed), buffer);
      RecordReader<Placed> in(fd, s.at * sizeof(Placed), s.count, 4096);
      Placed p;
      while (in.next(p))
        if (!out[segment_of(subs, key_of(p.value))].add(p)) return io_error(error);
      if (!in.ok()) return io_error(error);
      for (PlacedWriter &w : out)
        if (!w.flush()) return io_error(error);
    }
    return process(file.fd(), subs, error);
  }

  // A segment that fits, or one value repeated.
  bool leaf(int fd, const Segment &s, std::string &error) {
    const bool repeated = s.count > budget_;
    std::vector<Placed> placed;
    std::vector<double> v, q, lfdr;
    if (!repeated) {
      placed.resize(static_cast<std::size_t>(s.count));
      if (s.count > 0 && !pread_all(fd, placed.data(), placed.size() * sizeof(Placed), s.at * sizeof(Placed)))
        return io_error(error);
      v.resize(placed.size());
      for (std::size_t i = 0; i < placed.size(); ++i) v[i] = placed[i].value;
    } else {
      // Its q-value is that of one value at the run's last rank.
      Placed first;
      if (!pread_all(fd, &first, sizeof first, s.at * sizeof(Placed))) return io_error(error);
      v.assign(1, first.value);
    }
    q.resize(v.size());
    lfdr.resize(v.size());
    tarvel_error err;
    const std::uint64_t below = repeated ? s.below + s.count - 1 : s.below;
    double range_min = carry_;
    if (tarvel_qvalues_range(v.data(), v.size(), below, total_, pi0_, carry_, q.data(), &range_min, &err) !=
            TARVEL_OK ||
        (o_.have_pi0 ? tarvel_lfdr_at_pi0(fit_, o_.pi0, v.data(), v.size(), lfdr.data(), &err)
                     : tarvel_lfdr(fit_, v.data(), v.size(), lfdr.data(), &err)) != TARVEL_OK) {
      error = err.message;
      return false;
    }
    carry_ = range_min;
    // --fdr's decision: the values at q <= alpha.
    if (o_.have_fdr)
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (!(q[i] <= o_.fdr)) continue;
        if (discoveries == 0 || v[i] > largest_p) largest_p = v[i];
        discoveries += repeated ? s.count : 1;
      }
    // The results, in the order of the positions (the order of the file).
    std::vector<Result> out;
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(s.count, 4096)));
    const std::uint64_t at = written_;
    auto put_result = [&](const Result &r) {
      out.push_back(r);
      if (out.size() < 4096) return true;
      const bool ok = pwrite_all(results_.fd(), out.data(), out.size() * sizeof(Result), written_ * sizeof(Result));
      written_ += out.size();
      out.clear();
      return ok;
    };
    if (!repeated) {
      for (std::size_t i = 0; i < placed.size(); ++i)
        if (!put_result(Result{placed[i].index, q[i], lfdr[i]})) return io_error(error);
    } else {
      RecordReader<Placed> in(fd, s.at * sizeof(Placed), s.count, 4096);
      Placed p;
      while (in.next(p)) {
        if (key_of(p.value) != key_of(v[0])) return changed(error);
        if (!put_result(Result{p.index, q[0], lfdr[0]})) return io_error(error);
      }
      if (!in.ok()) return io_error(error);
    }
    if (!out.empty()) {
      if (!pwrite_all(results_.fd(), out.data(), out.size() * sizeof(Result), written_ * sizeof(Result)))
        return io_error(error);
      written_ += out.size();
    }
    if (written_ - at != s.count) return changed(error);
    parts_.push_back(Part{at, s.count});
    return true;
  }

  bool io_error(std::string &error) {
    error = "--annotate: a temporary file (TMPDIR): " + system_text(errno != 0 ? errno : EIO);
    return false;
  }
  bool changed(std::string &error) {
    error = "the input changed since it was read";
    return false;
  }

  const Options &o_;
  const tarvel_fit *fit_;
  double pi0_;
  std::uint64_t total_, budget_;
  double carry_ = 1.0;
  Scratch results_;
  std::uint64_t written_ = 0;
  std::vector<Part> parts_;
};

// The results of one series in the order of positions: a merge of its parts.
class ResultMerge {
 public:
  ResultMerge(const SeriesRanges &r) {
    for (const SeriesRanges::Part &p : r.parts()) {
      readers_.emplace_back(r.results_fd(), p.at * sizeof(Result), p.count, 1024);
      Result first;
      if (readers_.back().next(first)) heap_.push_back({first, readers_.size() - 1});
    }
    std::make_heap(heap_.begin(), heap_.end(), later);
  }
  // The figures at position i, which must be the next one.
  bool take(std::uint64_t i, double &q, double &lfdr) {
    if (heap_.empty()) return false;
    std::pop_heap(heap_.begin(), heap_.end(), later);
    Head &h = heap_.back();
    if (h.r.index != i) return false;
    q = h.r.q;
    lfdr = h.r.lfdr;
    if (readers_[h.reader].next(h.r))
      std::push_heap(heap_.begin(), heap_.end(), later);
    else
      heap_.pop_back();
    return true;
  }

 private:
  struct Head {
    Result r;
    std::size_t reader;
  };
  static bool later(const Head &a, const Head &b) { return a.r.index > b.r.index; }
  std::deque<RecordReader<Result>> readers_;
  std::vector<Head> heap_;
};

}  // namespace

int run_annotate_streamed(const Options &opts, const std::string &source, const Progress &progress) {
  std::string error;
  const std::size_t columns = opts.table.columns.size();
  Feeds feeds(opts, columns);
  feeds.on_new = wants_histogram();
  TableOptions t = opts.table;
  t.keep_text = false;
  t.max_values = 0;
  t.drain = [&](std::size_t c, std::size_t g) { return feeds.make(c, g); };
  Table table;
  if (!read_table(opts.input, source, t, table, error, progress)) return input_error(error);
  feeds.freeze();
  column_warnings(opts, table);
  std::vector<Job> jobs = fit_feeds(opts, table, feeds, true);
  for (const Job &j : jobs)
    if (j.status != TARVEL_OK) return report_fits(opts, source, table, jobs, nullptr);
  const std::uint64_t budget = std::min<std::uint64_t>(memory_budget(), kPassValues);

  // Every series' values into their segments, in one pass.
  const std::size_t n = table.series.size();
  std::vector<std::vector<Segment>> segments(n);
  std::uint64_t records = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!jobs[i].fit) continue;
    Feed &f = feeds.of(table, i);
    f.make_top();
    segments[i] = cut_segments(0, std::uint64_t(1) << kTopShift, f.top, 0, budget, records);
    f.top = std::vector<std::uint64_t>();
    for (const Segment &s : segments[i]) records += s.count;
  }
  std::size_t count = 0;
  for (const auto &s : segments) count += s.size();
  Scratch placed;
  if (!placed.create("ranges", error)) return failure("--annotate: " + error);
  bool write_failed = false;
  {
    // 32 MB of buffers over all the segments.
    const std::size_t buffer =
        std::max<std::size_t>(32, (std::size_t(32) << 20) / sizeof(Placed) / std::max<std::size_t>(count, 1));
    std::vector<std::vector<PlacedWriter>> writers(n);
    for (std::size_t i = 0; i < n; ++i) {
      for (const Segment &s : segments[i]) writers[i].emplace_back(placed.fd(), s.at * sizeof(Placed), buffer);
      if (segments[i].empty()) continue;
      Feed &f = feeds.of(table, i);
      f.pass = 1;
      f.sink = [&, i](const double *v, std::size_t m, std::uint64_t first) {
        for (std::size_t k = 0; k < m; ++k) {
          const std::size_t s = segment_of(segments[i], key_of(v[k]));
          if (s >= writers[i].size()) {
            write_failed = true;  // a value the first pass did not have
            continue;
          }
          if (!writers[i][s].add(Placed{first + k, v[k] + 0.0})) write_failed = true;
        }
      };
    }
    if (!read_again(opts, source, -1, table, feeds, error)) return input_error(error);
    for (auto &w : writers)
      for (PlacedWriter &x : w)
        if (!x.flush()) write_failed = true;
    for (std::size_t i = 0; i < n; ++i) feeds.of(table, i).sink = nullptr;
  }
  if (write_failed) return failure("--annotate: cannot write a temporary file (TMPDIR): " + system_text(errno));

  // The q-values and local FDRs, series by series.
  std::vector<std::unique_ptr<SeriesRanges>> ranges(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!jobs[i].fit) continue;
    ranges[i].reset(new SeriesRanges(opts, jobs[i].fit.get(), jobs[i].pi0_q, budget));
    if (!ranges[i]->open(error)) return failure("--annotate: " + error);
    if (!ranges[i]->process(placed.fd(), segments[i], error)) {
      if (error == "the input changed since it was read") return input_error(source + ": " + error);
      return failure(error);
    }
    jobs[i].discoveries = static_cast<std::size_t>(ranges[i]->discoveries);
    jobs[i].largest_p = ranges[i]->discoveries > 0 ? ranges[i]->largest_p + 0.0 : ranges[i]->largest_p;
  }

  // The output pass; the values it reads must be those the first pass read.
  std::vector<std::unique_ptr<ResultMerge>> merges(n);
  for (std::size_t i = 0; i < n; ++i)
    if (ranges[i]) merges[i].reset(new ResultMerge(*ranges[i]));
  std::vector<std::uint64_t> hashes(n, 0);
  Options replay = opts;
  replay.table.replayed = [&](std::size_t s, double v) { hashes[s] = hash_step(hashes[s], v); };
  return report_fits(opts, source, table, jobs, [&](Sink &out, std::string &read_error) {
    if (!annotate_table(replay, source, table, jobs, out, read_error,
                        [&](std::size_t s, std::size_t i, double &q, double &lfdr) {
                          return merges[s] && merges[s]->take(i, q, lfdr);
                        }))
      return false;
    for (std::size_t i = 0; i < n; ++i)
      if (hashes[i] != feeds.of(table, i).first_hash) {
        read_error = source + ": the input changed since it was read";
        return false;
      }
    return true;
  });
}

}  // namespace tarvel_cli
