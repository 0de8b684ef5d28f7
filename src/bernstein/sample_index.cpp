#include "bernstein/sample_index.h"

#include <algorithm>
#include <cmath>

#include "frame/messages.h"

namespace tarvel {

namespace {
// Buckets with more values than this are sorted and bisected; smaller ones
// are compared value by value.
constexpr std::uint32_t kScanLimit = 16;

std::uint32_t inner_buckets(int n) { return static_cast<std::uint32_t>(n / 4 + 1); }
}  // namespace

SampleIndex::SampleIndex(const double *sample, int n)
    : inner_(inner_buckets(n)),
      scale_(static_cast<double>(inner_)),
      values_(static_cast<std::uint64_t>(n), msg::kDvector),
      start_(static_cast<std::uint64_t>(inner_) + 2, msg::kIvector) {
  // Two passes: the bucket sizes, then the values scattered into their
  // buckets.  The key is recomputed in the second pass rather than stored:
  // the arithmetic is cheaper than the fresh memory a stored key would touch.
  const std::uint32_t buckets = inner_ + 1;
  std::uint32_t *start = start_.get();
  std::fill(start, start + buckets + 1, 0u);
  for (int i = 0; i < n; ++i)
    if (!std::isnan(sample[i])) ++start[bucket(sample[i]) + 1];
  for (std::uint32_t b = 0; b < buckets; ++b) start[b + 1] += start[b];
  // start[b] runs as a cursor up to the old start[b + 1]; afterwards the
  // cursors are shifted back into bucket starts.
  for (int i = 0; i < n; ++i) {
    const double v = sample[i];
    if (!std::isnan(v)) values_[start[bucket(v)]++] = v;
  }
  for (std::uint32_t b = buckets; b > 0; --b) start[b] = start[b - 1];
  start[0] = 0;
  for (std::uint32_t b = 0; b < buckets; ++b)
    if (start[b + 1] - start[b] > kScanLimit) std::sort(values_.get() + start[b], values_.get() + start[b + 1]);
}

std::uint32_t SampleIndex::bucket(double v) const {
  if (!(v > 0.0)) return 0;
  if (v >= 1.0) return inner_;
  // 0 < v < 1, so 0 <= v * B <= B and the conversion is in range.
  const std::uint32_t b = static_cast<std::uint32_t>(v * scale_);
  return b < inner_ ? b : inner_ - 1;
}

std::uint32_t SampleIndex::count_le(double x) const {
  const std::uint32_t b = bucket(x);
  const double *first = values_.get() + start_[b];
  const double *last = values_.get() + start_[b + 1];
  if (last - first > static_cast<std::ptrdiff_t>(kScanLimit))
    return start_[b] + static_cast<std::uint32_t>(std::upper_bound(first, last, x) - first);
  std::uint32_t count = start_[b];
  for (const double *p = first; p != last; ++p) count += *p <= x ? 1u : 0u;
  return count;
}

}  // namespace tarvel
