// The ascending order of non-negative doubles: a bucket pass by value, then
// a radix sort of the bit patterns inside each bucket.  It serves values
// that are known to be NaN or non-negative, such as p-values.
//
// For non-negative IEEE doubles (+0 up to +infinity) the 64-bit pattern read
// as an unsigned integer is ordered exactly as the values are: the sign bit
// is 0, the biased exponent sits above the fraction, and a larger exponent
// means a larger value.  The only two patterns of one value are +0.0 and
// -0.0 (sign bit set); order_key maps -0.0 to the pattern of +0.0, so equal
// values always have equal keys and the value read back from a key is +0.0.
//
// How the order is found:
//  - One pass by position sends the key of every value to one of up to 512
//    buckets by a linear map of the value over a range that holds them all
//    (a monotone map, so the buckets follow each other in value order), and
//    notes each bucket's smallest and largest key.  A value's place in its
//    bucket is its rank among the bucket's values by position.  The counts
//    per bucket may come from the caller's own pass over the values
//    (KeySummary with a range).
//  - Each bucket is sorted on its own, carrying the in-bucket places.  When
//    the offset of its keys from its smallest key and the place fit 64 bits
//    together (as they do but in buckets that span many binades), the two
//    are packed into one word, offset above place, and the words are sorted:
//    that sorts the keys, equal keys by place.  Otherwise keys and places
//    are sorted as pairs.  Either way the sort splits by offset from the
//    smallest, (x - min) >> s, with the shift s that leaves about as many
//    parts as there are entries (at most 2^13), splits the large parts the
//    same way, and ends with one insertion pass, which only moves entries
//    inside their small part.  A part that is split again loses at least 6
//    of its 64 offset bits, so a bucket of n keys costs O(n) whatever its
//    values (a bucket that holds most values costs more levels, never a
//    quadratic path).  Typical buckets stay in the caches.
//  - Results go back to the positions of their values without a random
//    write per value: each bucket's results are put in the order of its
//    in-bucket places (inside the caches), and one more pass by position
//    reads each bucket's results in turn.
// Equal values keep the order of their positions.
//
// Memory: one key per value, and two words per value of the largest bucket
// (two places more per value of the largest bucket that does not pack).
#ifndef TARVEL_FDR_RADIX_SORT_H
#define TARVEL_FDR_RADIX_SORT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

namespace tarvel_fdr {

// The key of x, which must be +0.0, -0.0 or positive (+infinity included);
// never NaN.  For such a and b: a < b exactly when order_key(a) <
// order_key(b), and a == b exactly when the keys are equal.
inline std::uint64_t order_key(double x) {
  std::uint64_t key;
  std::memcpy(&key, &x, sizeof key);
  return x == 0.0 ? 0 : key;
}

// The value whose key is `key`.
inline double key_value(std::uint64_t key) {
  double x;
  std::memcpy(&x, &key, sizeof x);
  return x;
}

namespace radix_detail {

constexpr std::size_t kBucketTarget = 2048;  // values per bucket aimed at
// A pass by position writes to (or reads from) one place per bucket at a
// time; more than a few hundred such streams thrash the TLB and the caches.
constexpr std::size_t kMaxBuckets = 512;
constexpr int kMaxSplitBits = 13;  // at most 2^13 parts per split
constexpr std::size_t kMaxParts = std::size_t{1} << kMaxSplitBits;
constexpr std::size_t kSmall = 32;  // parts up to this size: insertion sort
// The depth of the splits inside a bucket: a part that is split again holds
// more than kSmall = 2^5 keys, so it is split into 2^6 or more parts (or
// into parts of single keys), and the offsets inside each part have at
// least 6 bits fewer; 64 bits allow at most 11 such levels before the parts
// hold equal keys.
constexpr int kLevels = 12;
static_assert(kSmall == 32 && 64 / 6 + 1 <= kLevels, "depth bound");

inline int highest_bit(std::uint64_t v) {  // v != 0
  int h = 0;
  while (v >>= 1) ++h;
  return h;
}

// The shift that splits n keys whose offsets from the smallest have their
// highest bit at h into at most 2^w parts, w = kMaxSplitBits or the bits of
// n when fewer, so that the table of parts stays comparable to n.
inline int split_shift(int h, std::size_t n) {
  int width = 1;
  while (width < kMaxSplitBits && (std::size_t{1} << width) < n) ++width;
  return h + 1 > width ? h + 1 - width : 0;
}

}  // namespace radix_detail

// The linear map of values onto buckets: floor((v - lo) * scale), at most
// buckets - 1.  Each step is monotone (a rounded difference, a product with
// a positive factor, the truncation), so a larger value never lands in an
// earlier bucket, and equal values land in the same one.
struct BucketMap {
  std::size_t buckets = 1;
  double lo = 0.0;
  double scale = 0.0;

  // The map of [lo, hi] onto buckets for about n values; one bucket when the
  // range is empty, not finite or too narrow for a finite factor.
  static BucketMap over(double lo, double hi, std::size_t n) {
    BucketMap map;
    std::size_t want = n / radix_detail::kBucketTarget;
    if (want > radix_detail::kMaxBuckets) want = radix_detail::kMaxBuckets;
    const double width = hi - lo;
    if (want < 2 || !(lo >= 0.0) || !(width > 0.0) || !(width <= std::numeric_limits<double>::max())) return map;
    const double scale = static_cast<double>(want) / width;
    if (!(scale <= std::numeric_limits<double>::max())) return map;
    map.buckets = want;
    map.lo = lo;
    map.scale = scale;
    return map;
  }

  // The bucket of a non-NaN value v >= lo (-0.0 when lo is 0).  Anything else
  // still gives a bucket in range.
  std::size_t operator()(double v) const {
    const double t = (v - lo) * scale;  // in [0, about buckets] for v in [lo, hi]
    if (!(t < static_cast<double>(buckets))) return buckets - 1;
    return t >= 1.0 ? static_cast<std::size_t>(t) : 0;
  }
};

// What the order needs to know of the values before it starts: how many
// there are, and either the smallest and largest key or, with a range given,
// how many fall in each bucket, so that the order can skip its counting
// pass.
// Gathered by add() in one pass over the values, usually the caller's
// validating pass.
class KeySummary {
 public:
  KeySummary() = default;
  // Counts per bucket of the map of [lo, hi] for at most n_max values; every
  // value added must then lie in [lo, hi].
  KeySummary(double lo, double hi, std::size_t n_max) : map_(BucketMap::over(lo, hi, n_max)), counted_(true) {
    std::fill(count_[0], count_[0] + map_.buckets, std::size_t{0});
    std::fill(count_[1], count_[1] + map_.buckets, std::size_t{0});
  }

  // v: a non-NaN value >= 0 (or -0.0).  Neighbouring values count into
  // alternate tables, so that a run of values in one bucket does not make
  // each increment wait for the one before.
  void add(double v) {
    ++n_;
    if (counted_) {
      ++count_[n_ & 1][map_(v)];
    } else {
      const std::uint64_t key = order_key(v);
      if (key < min_) min_ = key;
      if (key > max_) max_ = key;
    }
  }

  std::size_t size() const { return n_; }
  std::uint64_t min_key() const { return min_; }  // without a range only
  std::uint64_t max_key() const { return max_; }
  bool counted() const { return counted_; }
  const BucketMap &map() const { return map_; }
  std::size_t count(std::size_t b) const { return count_[0][b] + count_[1][b]; }

 private:
  std::size_t n_ = 0;
  std::uint64_t min_ = ~std::uint64_t{0};
  std::uint64_t max_ = 0;
  BucketMap map_;
  bool counted_ = false;
  std::size_t count_[2][radix_detail::kMaxBuckets];
};

// The ascending order of the non-NaN values of an array x[0 .. n-1], each
// of which must be NaN or a non-negative double (the caller checks; the
// order does not).  x must stay unchanged from prepare() to the last use.
// Index is the unsigned type of places and counts; it must hold n.
//
// Use: prepare(), then either sort() and keys(), or write_at_positions().
template <class Index>
class ValueOrder {
 public:
  // Sends the non-NaN values of x[0 .. n-1] to their buckets; summary must
  // hold exactly those values.  Allocates everything that sort() and
  // write_at_positions() need, so that they cannot fail.  Throws
  // std::bad_alloc when memory is refused and std::length_error when Index
  // cannot hold n.
  void prepare(const double *x, std::size_t n, const KeySummary &summary) {
    using namespace radix_detail;
    if (n > std::numeric_limits<Index>::max())
      throw std::length_error("ValueOrder: counts do not fit the index type");
    x_ = x;
    n_ = n;
    size_ = summary.size();
    state_ = kEmpty;
    map_ = summary.counted() ? summary.map()
                             : BucketMap::over(key_value(summary.min_key()), key_value(summary.max_key()), size_);
    const std::size_t buckets = map_.buckets;
    keys_.reset(new std::uint64_t[size_ > 0 ? size_ : 1]);
    end_.reset(new std::size_t[buckets + 1]);
    cursor_.reset(new std::size_t[buckets]);
    counts_.reset(new Index[kLevels * kMaxParts]);

    std::size_t *cursor = cursor_.get();
    if (summary.counted()) {
      for (std::size_t b = 0; b < buckets; ++b) cursor[b] = summary.count(b);
    } else if (buckets == 1) {
      cursor[0] = size_;
    } else {
      std::fill(cursor, cursor + buckets, std::size_t{0});
      for (std::size_t i = 0; i < n; ++i) {
        const double v = x[i];
        if (v == v) ++cursor[map_(v)];
      }
    }
    std::size_t largest = 0;
    end_[0] = 0;
    for (std::size_t b = 0, sum = 0; b < buckets; ++b) {
      const std::size_t c = cursor[b];
      if (c > largest) largest = c;
      cursor[b] = sum;
      sum += c;
      end_[b + 1] = sum;
    }
    if (end_[buckets] != size_) throw std::logic_error("ValueOrder: the summary does not match the values");
    bucket_min_.reset(new std::uint64_t[buckets]);
    bucket_max_.reset(new std::uint64_t[buckets]);
    std::uint64_t *bmin = bucket_min_.get(), *bmax = bucket_max_.get();
    std::fill(bmin, bmin + buckets, ~std::uint64_t{0});
    std::fill(bmax, bmax + buckets, std::uint64_t{0});
    const std::size_t scratch = largest > 0 ? largest : 1;
    words_.reset(new std::uint64_t[scratch]);
    words_other_.reset(new std::uint64_t[scratch]);

    std::uint64_t *keys = keys_.get();
    for (std::size_t i = 0; i < n; ++i) {
      const double v = x[i];
      if (v != v) continue;
      const std::uint64_t key = order_key(v);
      const std::size_t b = map_(v);
      keys[cursor[b]++] = key;
      bmin[b] = key < bmin[b] ? key : bmin[b];
      bmax[b] = key > bmax[b] ? key : bmax[b];
    }
    // Buckets whose words do not fit 64 bits are sorted as keys with
    // separate places; their scratch is allocated here, so that nothing
    // fails later.
    std::size_t unpacked = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
      const std::size_t count = end_[b + 1] - end_[b];
      if (count > 1 && !packs(b) && count > unpacked) unpacked = count;
    }
    place_.reset(new Index[unpacked > 0 ? unpacked : 1]);
    other_place_.reset(new Index[unpacked > 0 ? unpacked : 1]);
    state_ = kPrepared;
  }

  // The number of values (the non-NaN ones).
  std::size_t size() const { return size_; }

  // Sorts the keys: afterwards keys()[j] is the key of the j-th smallest
  // value (from 0).
  void sort() {
    require(kPrepared);
    std::uint64_t *keys = keys_.get();
    for (std::size_t b = 0; b < map_.buckets; ++b) {
      const std::size_t start = end_[b], count = end_[b + 1] - start;
      if (count < 2 || bucket_min_[b] == bucket_max_[b]) continue;
      if (packs(b)) {
        const int place_bits = bit_width(count - 1);
        sort_words(keys + start, count, b, place_bits);
        const std::uint64_t *w = words_.get();
        for (std::size_t j = 0; j < count; ++j) keys[start + j] = (w[j] >> place_bits) + bucket_min_[b];
      } else {
        Index *place = place_.get();
        for (std::size_t j = 0; j < count; ++j) place[j] = static_cast<Index>(j);
        sort_span(Span{keys + start, place}, Span{words_other_.get(), other_place_.get()}, count, false, 0);
      }
    }
    state_ = kSorted;
  }
  const std::uint64_t *keys() const { return state_ == kSorted ? keys_.get() : nullptr; }
  double value(std::size_t j) const { return key_value(keys_[j]); }

  // Instead of sort(): for j = size() - 1 down to 0, calls f(j, v) once,
  // with v the j-th smallest value, and writes the double it returns to
  // out[i], with i the position of that value in x (equal values in the
  // order of their positions).  At every position of a NaN in x, out
  // receives that NaN with its bits.  out[0 .. n-1] may be x itself.
  // Allocates nothing and cannot fail; the order is used up.
  template <class F>
  void write_at_positions(double *out, F f) {
    require(kPrepared);
    std::uint64_t *keys = keys_.get();
    for (std::size_t b = map_.buckets; b-- > 0;) {
      const std::size_t start = end_[b], count = end_[b + 1] - start;
      std::uint64_t *slots = keys + start;  // take the results, by in-bucket place
      if (count == 0) continue;
      if (bucket_min_[b] == bucket_max_[b]) {  // equal keys: the places are in order
        const double v = key_value(slots[0]);
        for (std::size_t j = count; j-- > 0;) {
          const double r = f(start + j, v);
          std::memcpy(&slots[j], &r, sizeof r);
        }
      } else if (packs(b)) {
        const int place_bits = bit_width(count - 1);
        const std::uint64_t low = bucket_min_[b], mask = (std::uint64_t{1} << place_bits) - 1;
        sort_words(slots, count, b, place_bits);
        const std::uint64_t *w = words_.get();
        for (std::size_t j = count; j-- > 0;) {
          const double r = f(start + j, key_value((w[j] >> place_bits) + low));
          std::memcpy(&slots[w[j] & mask], &r, sizeof r);
        }
      } else {
        Index *place = place_.get();
        for (std::size_t j = 0; j < count; ++j) place[j] = static_cast<Index>(j);
        const Span sorted{words_.get(), other_place_.get()};
        sort_span(Span{slots, place}, sorted, count, true, 0);
        for (std::size_t j = count; j-- > 0;) {
          const double r = f(start + j, key_value(sorted.keys[j]));
          std::memcpy(&slots[sorted.place[j]], &r, sizeof r);
        }
      }
    }
    std::size_t *cursor = cursor_.get();
    std::copy(end_.get(), end_.get() + map_.buckets, cursor);
    for (std::size_t i = 0; i < n_; ++i) {
      const double v = x_[i];
      if (v != v) {
        out[i] = v;
        continue;
      }
      std::memcpy(&out[i], &keys[cursor[map_(v)]++], sizeof(double));
    }
    state_ = kEmpty;
  }

 private:
  enum State { kEmpty, kPrepared, kSorted };

  struct Span {
    std::uint64_t *keys;
    Index *place;
  };

  void require(State s) const {
    if (state_ != s) throw std::logic_error("ValueOrder: used out of turn");
  }

  static int bit_width(std::uint64_t v) { return v == 0 ? 0 : radix_detail::highest_bit(v) + 1; }

  // Whether the keys of bucket b (two or more) fit a word with their
  // places: the offset from the bucket's smallest key above the place.
  bool packs(std::size_t b) const {
    const std::size_t count = end_[b + 1] - end_[b];
    return bit_width(bucket_max_[b] - bucket_min_[b]) + bit_width(count - 1) <= 64;
  }

  // Sorts the count keys of bucket b (two or more, not all equal) as words
  // (key - min) << place_bits | place into words_: sorting the words sorts
  // the keys, with equal keys by place.  The first split is made while the
  // words are formed.
  void sort_words(const std::uint64_t *keys, std::size_t count, std::size_t b, int place_bits) {
    using namespace radix_detail;
    std::uint64_t *words = words_.get();
    const std::uint64_t low = bucket_min_[b];
    const std::uint64_t bound = ((bucket_max_[b] - low) << place_bits) | ((std::uint64_t{1} << place_bits) - 1);
    const int shift = split_shift(highest_bit(bound), count);
    const std::size_t parts = static_cast<std::size_t>(bound >> shift) + 1;
    Index *part = counts_.get();
    std::fill(part, part + parts, Index{0});
    for (std::size_t j = 0; j < count; ++j) ++part[(((keys[j] - low) << place_bits) | j) >> shift];
    Index sum = 0;
    for (std::size_t p = 0; p < parts; ++p) {
      const Index c = part[p];
      part[p] = sum;
      sum += c;
    }
    for (std::size_t j = 0; j < count; ++j) {
      const std::uint64_t w = ((keys[j] - low) << place_bits) | j;
      words[part[w >> shift]++] = w;
    }
    split_parts(words, words_other_.get(), part, parts, 1);
    insertion_words(words, words, count);
  }

  // The parts of a split (part[p] the end of part p) that hold more than
  // kSmall words are sorted where they are, with `other` as scratch.
  void split_parts(std::uint64_t *words, std::uint64_t *other, const Index *part, std::size_t parts, int level) {
    std::size_t start = 0;
    for (std::size_t p = 0; p < parts; ++p) {
      const std::size_t end = part[p];
      if (end - start > radix_detail::kSmall) sort_word_span(words + start, other + start, end - start, level);
      start = end;
    }
  }

  // Sorts n distinct words in place, with `other` as scratch of n slots:
  // split by offset from the smallest, the large parts the same way, then
  // one insertion pass.  Words already in order are left as they are.
  void sort_word_span(std::uint64_t *words, std::uint64_t *other, std::size_t n, int level) {
    using namespace radix_detail;
    if (level >= kLevels) throw std::logic_error("ValueOrder: split deeper than its bound");
    // A part of equal keys is sorted already: the split keeps the order of
    // the places.
    std::uint64_t wmin = words[0], wmax = words[0];
    bool sorted = true;
    for (std::size_t i = 1; i < n; ++i) {
      sorted &= words[i - 1] < words[i];
      wmin = words[i] < wmin ? words[i] : wmin;
      wmax = words[i] > wmax ? words[i] : wmax;
    }
    if (sorted) return;
    const int shift = split_shift(highest_bit(wmax - wmin), n);
    const std::size_t parts = static_cast<std::size_t>((wmax - wmin) >> shift) + 1;
    Index *part = counts_.get() + static_cast<std::size_t>(level) * kMaxParts;
    std::fill(part, part + parts, Index{0});
    for (std::size_t i = 0; i < n; ++i) ++part[static_cast<std::size_t>((words[i] - wmin) >> shift)];
    Index sum = 0;
    for (std::size_t p = 0; p < parts; ++p) {
      const Index c = part[p];
      part[p] = sum;
      sum += c;
    }
    for (std::size_t i = 0; i < n; ++i) other[part[static_cast<std::size_t>((words[i] - wmin) >> shift)]++] = words[i];
    split_parts(other, words, part, parts, level + 1);
    insertion_words(other, words, n);
  }

  // Sorts the n words of `from` into `to` by insertion; from may be to.  The
  // largest word so far waits in a register, and a new word that is not
  // larger trades places with it without a branch (a minimum and a maximum);
  // only a word below the second largest takes the branch that shifts words
  // down, which is rare where the words are nearly sorted, as they are after
  // a split into small parts.
  static void insertion_words(const std::uint64_t *from, std::uint64_t *to, std::size_t n) {
    if (n < 2) {
      if (n == 1) to[0] = from[0];
      return;
    }
    std::uint64_t high = from[0] > from[1] ? from[0] : from[1];
    to[0] = from[0] > from[1] ? from[1] : from[0];
    for (std::size_t i = 2; i < n; ++i) {
      const std::uint64_t k = from[i];
      const std::uint64_t low = k < high ? k : high;
      high = k < high ? high : k;
      // to[0 .. i-2] is sorted and at most high; low goes to i - 1 or below.
      std::size_t j = i - 1;
      if (to[j - 1] > low) {
        do {
          to[j] = to[j - 1];
          --j;
        } while (j > 0 && to[j - 1] > low);
      }
      to[j] = low;
    }
    to[n - 1] = high;
  }

  // The same for keys with separate places, stable: a key moves below
  // another only when it is smaller.
  static void insertion_sort(Span from, Span to, std::size_t n) {
    if (n < 2) {
      if (n == 1) {
        to.keys[0] = from.keys[0];
        to.place[0] = from.place[0];
      }
      return;
    }
    const bool swap = from.keys[1] < from.keys[0];
    std::uint64_t high = from.keys[swap ? 0 : 1];
    Index high_place = from.place[swap ? 0 : 1];
    const std::uint64_t first = from.keys[swap ? 1 : 0];
    const Index first_place = from.place[swap ? 1 : 0];
    to.keys[0] = first;
    to.place[0] = first_place;
    for (std::size_t i = 2; i < n; ++i) {
      const std::uint64_t k = from.keys[i];
      const Index p = from.place[i];
      const bool smaller = k < high;
      const std::uint64_t low = smaller ? k : high;
      const Index low_place = smaller ? p : high_place;
      high = smaller ? high : k;
      high_place = smaller ? high_place : p;
      std::size_t j = i - 1;
      if (to.keys[j - 1] > low) {
        do {
          to.keys[j] = to.keys[j - 1];
          to.place[j] = to.place[j - 1];
          --j;
        } while (j > 0 && to.keys[j - 1] > low);
      }
      to.keys[j] = low;
      to.place[j] = low_place;
    }
    to.keys[n - 1] = high;
    to.place[n - 1] = high_place;
  }

  // Sorts the n keys of `data` (with their places), stably.  The result
  // ends in `other` when into_other is set, in `data` otherwise; the other
  // span is scratch of n slots.
  void sort_span(Span data, Span other, std::size_t n, bool into_other, int level) {
    using namespace radix_detail;
    if (n <= kSmall) {
      insertion_sort(data, into_other ? other : data, n);
      return;
    }
    std::uint64_t kmin = data.keys[0], kmax = data.keys[0];
    for (std::size_t i = 1; i < n; ++i) {
      const std::uint64_t k = data.keys[i];
      kmin = k < kmin ? k : kmin;
      kmax = k > kmax ? k : kmax;
    }
    if (kmin == kmax) {  // equal keys, already in the order of their places
      if (into_other) {
        std::memcpy(other.keys, data.keys, n * sizeof *data.keys);
        std::memcpy(other.place, data.place, n * sizeof *data.place);
      }
      return;
    }
    if (level >= kLevels) throw std::logic_error("ValueOrder: split deeper than its bound");
    const int shift = split_shift(highest_bit(kmax - kmin), n);
    const std::size_t parts = static_cast<std::size_t>((kmax - kmin) >> shift) + 1;
    Index *count = counts_.get() + static_cast<std::size_t>(level) * kMaxParts;
    std::fill(count, count + parts, Index{0});
    for (std::size_t i = 0; i < n; ++i) ++count[static_cast<std::size_t>((data.keys[i] - kmin) >> shift)];
    Index sum = 0;
    for (std::size_t b = 0; b < parts; ++b) {
      const Index c = count[b];
      count[b] = sum;
      sum += c;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t key = data.keys[i];
      const std::size_t to = count[static_cast<std::size_t>((key - kmin) >> shift)]++;
      other.keys[to] = key;
      other.place[to] = data.place[i];
    }
    // count[b] is now the end of part b; the parts are in `other`.  Large
    // parts are sorted where they are; then one insertion pass over the
    // whole span sorts the small parts, which only moves keys inside their
    // part (a sorted part costs one comparison per key).
    std::size_t start = 0;
    for (std::size_t b = 0; b < parts; ++b) {
      const std::size_t end = count[b];
      if (end - start > kSmall)
        sort_span(Span{other.keys + start, other.place + start}, Span{data.keys + start, data.place + start},
                  end - start, false, level + 1);
      start = end;
    }
    insertion_sort(other, into_other ? other : data, n);
  }

  const double *x_ = nullptr;
  std::size_t n_ = 0;
  std::size_t size_ = 0;
  State state_ = kEmpty;
  BucketMap map_;
  std::unique_ptr<std::uint64_t[]> keys_;          // by bucket, then sorted or results by place
  std::unique_ptr<std::size_t[]> end_;             // end_[b] .. end_[b + 1]: bucket b
  std::unique_ptr<std::size_t[]> cursor_;          // per bucket, in the passes by position
  std::unique_ptr<Index[]> counts_;                // one table of parts per level of a split
  std::unique_ptr<std::uint64_t[]> bucket_min_;    // smallest and largest key per bucket
  std::unique_ptr<std::uint64_t[]> bucket_max_;
  std::unique_ptr<std::uint64_t[]> words_;         // each the size of the largest bucket
  std::unique_ptr<std::uint64_t[]> words_other_;
  std::unique_ptr<Index[]> place_;                 // the size of the largest bucket that does not pack
  std::unique_ptr<Index[]> other_place_;
};

}  // namespace tarvel_fdr

#endif
