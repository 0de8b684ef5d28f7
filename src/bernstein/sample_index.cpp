#include "bernstein/sample_index.h"

#include <algorithm>
#include <cmath>

#include "frame/messages.h"

namespace tarvel {

SampleIndex::SampleIndex(const double *sample, int n)
    : buckets_(static_cast<std::size_t>(n) + 1),
      scale_(static_cast<double>(n)),
      values_(static_cast<std::uint64_t>(n), msg::kDvector),
      start_(static_cast<std::uint64_t>(n) + 2, msg::kIvector) {
  std::uint32_t *start = start_.get();
  std::fill(start, start + buckets_ + 1, 0u);
  for (int i = 0; i < n; ++i)
    if (!std::isnan(sample[i])) ++start[bucket(sample[i]) + 1];
  for (std::size_t b = 0; b < buckets_; ++b) start[b + 1] += start[b];
  // Scatter with a moving cursor per bucket (start[b] runs up to the old
  // start[b + 1]), then shift the cursors back into bucket starts.
  for (int i = 0; i < n; ++i) {
    const double v = sample[i];
    if (!std::isnan(v)) values_[start[bucket(v)]++] = v;
  }
  for (std::size_t b = buckets_; b > 0; --b) start[b] = start[b - 1];
  start[0] = 0;
  for (std::size_t b = 0; b < buckets_; ++b) {
    double *first = values_.get() + start[b];
    double *last = values_.get() + start[b + 1];
    if (last - first > 1) std::sort(first, last);
  }
}

std::size_t SampleIndex::bucket(double v) const {
  if (!(v > 0.0)) return 0;
  if (v >= 1.0) return buckets_ - 1;
  // 0 < v < 1, so 0 <= v * n <= n and the conversion is in range.
  const std::size_t b = static_cast<std::size_t>(v * scale_);
  return b < buckets_ - 1 ? b : buckets_ - 2;
}

std::uint32_t SampleIndex::count_le(double x) const {
  const std::size_t b = bucket(x);
  const double *first = values_.get() + start_[b];
  const double *last = values_.get() + start_[b + 1];
  return start_[b] + static_cast<std::uint32_t>(std::upper_bound(first, last, x) - first);
}

}  // namespace tarvel
