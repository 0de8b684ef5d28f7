// The values container of a series (see table.h) and the reading of a
// field as a p-value (see values.h).
#include "table.h"
#include "table/text.h"
#include "table/values.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tarvel_cli {

Values::Values(const Values &other) {
  if (other.size_ == 0) return;
  data_ = static_cast<double *>(std::malloc(other.size_ * sizeof(double)));
  if (data_ == nullptr) throw std::bad_alloc();
  std::memcpy(data_, other.data_, other.size_ * sizeof(double));
  size_ = capacity_ = other.size_;
}

Values &Values::operator=(const Values &other) {
  if (this != &other) {
    Values copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Values &Values::operator=(Values &&other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    drain_ = other.drain_;
    drained_ = other.drained_;
    any_order_ = other.any_order_;
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
    other.drain_ = nullptr;
    other.drained_ = 0;
    other.any_order_ = false;
  }
  return *this;
}

Values::~Values() { std::free(data_); }

void Values::clear() noexcept {
  std::free(data_);
  data_ = nullptr;
  size_ = capacity_ = 0;
}

void Values::append(const double *p, std::size_t n) {
  if (drain_ != nullptr) {
    // Batch by batch, as push_back fills them.
    while (n > 0) {
      if (size_ == capacity_) grow();
      const std::size_t k = std::min(n, capacity_ - size_);
      std::memcpy(data_ + size_, p, k * sizeof(double));
      size_ += k;
      p += k;
      n -= k;
    }
    return;
  }
  if (n == 0) return;
  while (capacity_ - size_ < n) grow();
  std::memcpy(data_ + size_, p, n * sizeof(double));
  size_ += n;
}

void Values::flush() {
  if (drain_ == nullptr || size_ == 0) return;
  drain_->take(data_, size_);
  drained_ += size_;
  size_ = 0;
}

void Values::grow() {
  if (drain_ != nullptr && capacity_ > 0) flush();
  if (drain_ != nullptr) {
    // The batch starts small and grows to kBatch as values come, so that
    // many small series (groups) hold little: 100,000 groups of 3 values
    // held 51 MB of batches when each started at 64 doubles.
    const std::size_t capacity = capacity_ == 0 ? 4 : std::min(capacity_ * 2, kBatch);
    if (capacity != capacity_) {
      void *grown = std::realloc(data_, capacity * sizeof(double));
      if (grown == nullptr) throw std::bad_alloc();
      data_ = static_cast<double *>(grown);
      capacity_ = capacity;
    }
    return;
  }
  // Doubling: the pages past size() are never touched, so the unused part
  // of a large block is not resident.
  constexpr std::size_t kMax = static_cast<std::size_t>(-1) / sizeof(double) / 2;
  if (capacity_ >= kMax) throw std::bad_alloc();
  // From a few values up: a chunk of the input holds one series for each
  // of its groups, and thousands of groups of a few values each would hold
  // megabytes of room they never use (100,000 groups of 3 on 4 threads:
  // 538 MB of batches when each started at 256 doubles).
  const std::size_t capacity = capacity_ == 0 ? 4 : capacity_ * 2;
  void *grown = std::realloc(data_, capacity * sizeof(double));
  if (grown == nullptr) throw std::bad_alloc();
  data_ = static_cast<double *>(grown);
  capacity_ = capacity;
}

namespace reading {

Parsed parse_value_slow(const char *first, std::size_t size, bool decimal_comma,
                                                  double &value, const char *&why) {
  if (size <= 3) {
    if (size == 0) return Parsed::missing;
    if ((size == 2 && lower(first[0]) == 'n' && lower(first[1]) == 'a') ||
        (size == 3 && lower(first[0]) == 'n' && lower(first[1]) == 'a' && lower(first[2]) == 'n'))
      return Parsed::missing;
  }
  char local[64];
  std::string long_copy;
  if (decimal_comma) {
    char *to = local;
    if (size >= sizeof local) {
      long_copy.resize(size);
      to = &long_copy[0];
    }
    for (std::size_t i = 0; i < size; ++i) {
      const char c = first[i];
      if (c == '.') {
        why = "not a number (the table writes decimal commas)";
        return Parsed::bad;
      }
      to[i] = c == ',' ? '.' : c;
    }
    first = to;
  }
  const char *last = first + size;
  double v = 0.0;
  const auto res = std::from_chars(first, last, v, std::chars_format::general);
  if (res.ec == std::errc::invalid_argument || res.ptr != last) {
    why = "not a number";
    return Parsed::bad;
  }
  if (res.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double; strtod tells which.  A value
    // that underflows is a p-value of (nearly) 0 and is kept as strtod
    // rounds it; one that overflows is outside [0, 1].
    const std::string copy(first, size);
    v = std::strtod(copy.c_str(), nullptr);
    if (std::fabs(v) > 1.0) {
      why = "value outside [0, 1]";
      return Parsed::bad;
    }
  }
  if (std::isnan(v)) {
    why = "not a number";
    return Parsed::bad;
  }
  if (std::isinf(v)) {
    why = "infinite value";
    return Parsed::bad;
  }
  if (!(v >= 0.0 && v <= 1.0)) {
    why = "value outside [0, 1]";
    return Parsed::bad;
  }
  value = v == 0.0 ? 0.0 : v;  // -0 is kept as 0
  return Parsed::value;
}


}  // namespace reading
}  // namespace tarvel_cli
