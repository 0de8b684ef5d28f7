// The q-values and local FDRs of one large sample on several threads (see
// fit_threads.h).
#include "fit_threads.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "pool.h"

namespace tarvel_cli {

namespace {

// At most this many value ranges (a range's index fits a byte).
constexpr std::size_t kMaxRanges = 256;
// The cuts between ranges come from a sample of this many values at most.
constexpr std::size_t kSampleSize = std::size_t{1} << 16;

// The slice [from, to) of n items that part t of parts takes.
std::size_t slice_start(std::size_t n, std::size_t parts, std::size_t t) {
  return static_cast<std::size_t>(static_cast<unsigned __int128>(n) * t / parts);
}

}  // namespace

tarvel_status qvalues_on_threads(const double *p, std::size_t n, double pi0, double *q, unsigned threads,
                                 tarvel_error *err) {
  if (threads < 2 || n < kThreadedFrom || !(pi0 > 0.0 && pi0 <= 1.0))
    return tarvel_qvalues(p, n, pi0, q, err);
  // The cuts: values of an evenly spaced sample, sorted, at even ranks;
  // each cut is the smallest value of the range above it, so a value's
  // range is the number of cuts at or below it and equal values share one.
  const std::size_t ranges_wanted = std::min<std::size_t>(kMaxRanges, 4 * static_cast<std::size_t>(threads));
  const std::size_t s = std::min(n, kSampleSize);
  std::vector<double> sample(s);
  for (std::size_t k = 0; k < s; ++k) {
    const double v = p[slice_start(n, s, k)];
    if (!(v >= 0.0 && v <= 1.0)) return tarvel_qvalues(p, n, pi0, q, err);
    sample[k] = v;
  }
  std::sort(sample.begin(), sample.end());
  std::vector<double> cuts;
  for (std::size_t r = 1; r < ranges_wanted; ++r) {
    const double c = sample[r * s / ranges_wanted];
    if (c > sample.front() && (cuts.empty() || c > cuts.back())) cuts.push_back(c);
  }
  const std::size_t ranges = cuts.size() + 1;
  // For a search without branches: the cuts padded with +infinity to one
  // less than a power of two.
  std::size_t width = 1;
  while (width < ranges) width *= 2;
  std::vector<double> padded(cuts);
  padded.resize(width - 1, std::numeric_limits<double>::infinity());

  // Each slice of positions: the range of each value, and the count of
  // values of each range.
  const std::size_t slices = threads;
  std::unique_ptr<std::uint8_t[]> range_of(new std::uint8_t[n]);
  std::vector<std::size_t> counts(slices * ranges, 0);
  std::vector<char> bad(slices, 0);
  run_jobs(slices, threads, [&](std::size_t t) {
    std::size_t *count = &counts[t * ranges];
    const double *c = padded.data();
    for (std::size_t i = slice_start(n, slices, t), end = slice_start(n, slices, t + 1); i < end; ++i) {
      const double v = p[i];
      if (!(v >= 0.0 && v <= 1.0)) {
        bad[t] = 1;
        return;
      }
      // The number of cuts at or below v.
      std::size_t r = 0;
      for (std::size_t step = width / 2; step > 0; step /= 2) r += c[r + step - 1] <= v ? step : 0;
      range_of[i] = static_cast<std::uint8_t>(r);
      ++count[r];
    }
  });
  for (char b : bad)
    if (b != 0) return tarvel_qvalues(p, n, pi0, q, err);

  // The values of each range side by side, each slice's in position order
  // after those of the slices before it.
  std::vector<std::size_t> start(ranges + 1, 0);
  for (std::size_t r = 0; r < ranges; ++r) {
    std::size_t m = 0;
    for (std::size_t t = 0; t < slices; ++t) m += counts[t * ranges + r];
    start[r + 1] = start[r] + m;
  }
  std::vector<std::size_t> cursor(slices * ranges);
  for (std::size_t r = 0; r < ranges; ++r) {
    std::size_t at = start[r];
    for (std::size_t t = 0; t < slices; ++t) {
      cursor[t * ranges + r] = at;
      at += counts[t * ranges + r];
    }
  }
  // The pages of the new array are first touched a slice to each thread:
  // touched first by the scattered writes below, every thread would fault
  // in pages of the same few page tables, and wait for their lock.
  std::unique_ptr<double[]> values(new double[n]);
  run_jobs(slices, threads, [&](std::size_t t) {
    const std::size_t from = slice_start(n, slices, t), to = slice_start(n, slices, t + 1);
    std::memset(values.get() + from, 0, (to - from) * sizeof(double));
  });
  const std::vector<std::size_t> first = cursor;  // where each slice's values of each range begin
  run_jobs(slices, threads, [&](std::size_t t) {
    std::size_t *at = &cursor[t * ranges];
    for (std::size_t i = slice_start(n, slices, t), end = slice_start(n, slices, t + 1); i < end; ++i)
      values[at[range_of[i]]++] = p[i];
  });

  // The q-values of each range from a carry of 1, in place.
  std::vector<double> range_min(ranges, 1.0);
  std::vector<tarvel_error> errors(ranges);
  std::vector<tarvel_status> status(ranges, TARVEL_OK);
  run_jobs(ranges, threads, [&](std::size_t r) {
    double *v = values.get() + start[r];
    status[r] = tarvel_qvalues_range(v, start[r + 1] - start[r], start[r], n, pi0, 1.0, v, &range_min[r], &errors[r]);
  });
  for (std::size_t r = 0; r < ranges; ++r)
    if (status[r] != TARVEL_OK) return tarvel_qvalues(p, n, pi0, q, err);  // its own message

  // The carry of each range: the smallest q-value of the ranges above.
  std::vector<double> carry(ranges, 1.0);
  for (std::size_t r = ranges - 1; r > 0; --r) {
    const double below_min = range_min[r] < carry[r] ? range_min[r] : carry[r];
    carry[r - 1] = below_min;
  }
  // Each value's q-value fetched back to its position, the positions a
  // slice to each thread (the same walk that placed the values), so that q
  // is written in order.
  run_jobs(slices, threads, [&](std::size_t t) {
    std::vector<std::size_t> at(first.begin() + static_cast<std::ptrdiff_t>(t * ranges),
                                first.begin() + static_cast<std::ptrdiff_t>((t + 1) * ranges));
    for (std::size_t i = slice_start(n, slices, t), end = slice_start(n, slices, t + 1); i < end; ++i) {
      const std::size_t r = range_of[i];
      const double v = values[at[r]++], c = carry[r];
      q[i] = c < v ? c : v;
    }
  });
  if (err != nullptr) {
    err->status = TARVEL_OK;
    err->message[0] = '\0';
  }
  return TARVEL_OK;
}

tarvel_status lfdr_on_threads(const tarvel_fit *fit, bool at_pi0, double pi0, const double *p, std::size_t n,
                              double *lfdr, unsigned threads, tarvel_error *err) {
  auto whole = [&] { return at_pi0 ? tarvel_lfdr_at_pi0(fit, pi0, p, n, lfdr, err) : tarvel_lfdr(fit, p, n, lfdr, err); };
  if (threads < 2 || n < kThreadedFrom) return whole();
  const std::size_t slices = 4 * static_cast<std::size_t>(threads);
  std::vector<tarvel_status> status(slices, TARVEL_OK);
  run_jobs(slices, threads, [&](std::size_t t) {
    const std::size_t from = slice_start(n, slices, t), m = slice_start(n, slices, t + 1) - from;
    tarvel_error e;
    status[t] = at_pi0 ? tarvel_lfdr_at_pi0(fit, pi0, p + from, m, lfdr + from, &e)
                       : tarvel_lfdr(fit, p + from, m, lfdr + from, &e);
  });
  // A failure is that of the single call, whose message counts positions
  // from the start of p.
  for (tarvel_status st : status)
    if (st != TARVEL_OK) return whole();
  if (err != nullptr) {
    err->status = TARVEL_OK;
    err->message[0] = '\0';
  }
  return TARVEL_OK;
}

}  // namespace tarvel_cli
