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
//  - One pass by position checks every value against the caller's range
//    and sends its key to one of up to 512 buckets by a linear map of the
//    value over that range (a monotone map, so the buckets follow each other
//    in value order).  A bucket keeps its keys in a chain of blocks of 512,
//    so the pass needs no counts beforehand.  A value's place in its bucket
//    is its rank among the bucket's values by position.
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
//    write per value: each bucket's results replace its keys in the order
//    of its in-bucket places (inside the caches), and one more pass by
//    position reads each bucket's results in turn.
// Equal values keep the order of their positions.
//
// Memory: one key per value (and up to 512 per bucket more, the unused end
// of its last block), and two words per value of the largest bucket (two
// places more per value of the largest bucket that does not pack).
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

// Values per bucket aimed at: below 512 * 512 values this sets the number
// of buckets, and buckets this small are sorted inside the first-level
// cache (at 10^4 values, 19 buckets rather than the 4 of a target of 2048,
// a third less time).
constexpr std::size_t kBucketTarget = 512;
// A pass by position writes to (or reads from) one place per bucket at a
// time; more than a few hundred such streams thrash the TLB and the caches.
constexpr std::size_t kMaxBuckets = 512;
constexpr int kMaxSplitBits = 13;  // at most 2^13 parts per split
constexpr std::size_t kMaxParts = std::size_t{1} << kMaxSplitBits;
constexpr std::size_t kSmall = 32;  // parts up to this size: insertion sort
// The keys of a bucket lie in blocks of kBlock keys (4 KiB), chained, so
// that one pass can check the values and move them.
constexpr int kBlockBits = 9;
constexpr std::size_t kBlock = std::size_t{1} << kBlockBits;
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

namespace radix_detail {

// Insertion-sorts from[0 .. n-1] (n >= 1) into to[0 .. n-1]: each word moves
// below the larger words before it, so a word of a part already in place
// moves only inside its part.
inline void insertion_pass(const std::uint64_t *from, std::uint64_t *to, std::size_t n) {
  to[0] = from[0];
  for (std::size_t j = 1; j < n; ++j) {
    const std::uint64_t v = from[j];
    std::size_t i = j;
    while (i > 0 && to[i - 1] > v) {
      to[i] = to[i - 1];
      --i;
    }
    to[i] = v;
  }
}

// Sorts the n words of w (distinct: each holds its position), with `other`
// as scratch of n words and part room for kMaxParts + 1 counts per level:
// split by offset from the smallest into about n parts (at most 2^13), the
// parts above kSmall words sorted the same way, then one insertion pass,
// which only moves words inside their small parts.  A part split again
// loses at least 6 of its bits, so the depth stays below kLevels; past
// that (it cannot happen) std::sort would do.
inline void small_sort_words(std::uint64_t *w, std::uint64_t *other, std::size_t n, std::uint32_t *part, int level) {
  if (n < 2) return;
  std::uint64_t wmin = w[0], wmax = w[0];
  bool sorted = true;
  for (std::size_t j = 1; j < n; ++j) {
    sorted &= w[j - 1] < w[j];
    wmin = w[j] < wmin ? w[j] : wmin;
    wmax = w[j] > wmax ? w[j] : wmax;
  }
  if (sorted) return;
  if (level >= kLevels) {
    std::sort(w, w + n);
    return;
  }
  const int shift = split_shift(highest_bit(wmax - wmin), n);
  const std::size_t parts = static_cast<std::size_t>((wmax - wmin) >> shift) + 1;
  std::uint32_t *at = part + static_cast<std::size_t>(level) * (kMaxParts + 1);
  std::fill(at, at + parts + 1, std::uint32_t{0});
  for (std::size_t j = 0; j < n; ++j) ++at[static_cast<std::size_t>((w[j] - wmin) >> shift) + 1];
  for (std::size_t p = 1; p <= parts; ++p) at[p] += at[p - 1];
  // at[p] is the start of part p; the scatter leaves it at the start of
  // part p + 1.
  for (std::size_t j = 0; j < n; ++j) other[at[static_cast<std::size_t>((w[j] - wmin) >> shift)]++] = w[j];
  std::size_t start = 0;
  for (std::size_t p = 0; p < parts; ++p) {
    const std::size_t end = at[p];
    if (end - start > kSmall) small_sort_words(other + start, w + start, end - start, part, level + 1);
    start = end;
  }
  insertion_pass(other, w, n);
}

}  // namespace radix_detail

// The order of a small array, x[0 .. n-1] with n <= kSmallOrder, in one
// pass of checks and one array of words: each non-NaN value's key, less the
// smallest, above its position (16 bits), cut to the word's other 48 bits
// by dropping its lowest bits when the keys span more (the bits cut are
// kept apart, 2 bytes per position).  The words are split by value, linear
// over [lo, hi], into about a quarter as many parts as there are words; the
// parts above kSmall words are split by their bits
// (radix_detail::small_sort_words), and one insertion pass sorts the rest,
// which orders the keys, and equal cut keys by position.  Where bits were
// cut, one more insertion pass over the bits cut moves a word only below a
// smaller key among words of the same cut key, which keeps equal values in
// the order of their positions.  Then f(j, v) is called for j = M - 1 down
// to 0 (M the non-NaN values, v the j-th smallest, +0.0 for -0.0) and its
// result written at v's position; NaN values reach out at their positions
// with their bits.  The same order, and the same calls in the same
// sequence, as ValueOrder's write_at_positions: only the work differs.  out
// may be x.  Returns n when every value is NaN or in [lo, hi] (0 <= lo);
// otherwise the position of the first that is not, with nothing written.
// May throw std::bad_alloc (nothing written then either).
constexpr std::size_t kSmallOrder = std::size_t{1} << 16;

template <class F>
std::size_t small_write_at_positions(const double *x, std::size_t n, double lo, double hi, double *out, F f) {
  using namespace radix_detail;
  constexpr int kPlaceBits = 16;
  constexpr std::uint64_t kPlaceMask = (std::uint64_t{1} << kPlaceBits) - 1;
  if (n > kSmallOrder) throw std::logic_error("small_write_at_positions: more values than kSmallOrder");
  std::unique_ptr<std::uint64_t[]> words(new std::uint64_t[2 * n + 1]);
  std::uint64_t *w = words.get(), *other = words.get() + n;
  std::size_t m = 0;
  bool nan = false;
  std::uint64_t kmin = ~std::uint64_t{0}, kmax = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = x[i];
    if (v != v) {
      nan = true;
      continue;
    }
    if (!(v >= lo && v <= hi)) return i;
    const std::uint64_t k = order_key(v);
    kmin = k < kmin ? k : kmin;
    kmax = k > kmax ? k : kmax;
    other[m] = k;  // the key, until the words are formed
    w[m++] = static_cast<std::uint64_t>(i);
  }
  // Nothing has been written yet; from here on nothing fails but memory.
  if (m > 0) {
    const std::uint64_t span = kmax - kmin;
    const int span_bits = span == 0 ? 0 : highest_bit(span) + 1;
    // Keys of values in [0, 1] have at most 62 bits, so at most 14 are cut;
    // they are kept per position, 2 bytes each.
    const int cut = span_bits + kPlaceBits > 64 ? span_bits + kPlaceBits - 64 : 0;
    const std::uint64_t cut_mask = (std::uint64_t{1} << cut) - 1;
    std::unique_ptr<std::uint16_t[]> low(cut > 0 ? new std::uint16_t[n] : nullptr);
    if (cut > kPlaceBits) throw std::logic_error("small_write_at_positions: keys wider than 62 bits");
    for (std::size_t j = 0; j < m; ++j) {
      const std::uint64_t offset = other[j] - kmin;
      if (cut > 0) low[w[j]] = static_cast<std::uint16_t>(offset & cut_mask);
      w[j] |= (offset >> cut) << kPlaceBits;
    }
    if (m > 1) {
      // The first split is by value, linear over [lo, hi] (BucketMap's
      // monotone map, about 4 words a part), which spreads p-values evenly
      // where their keys, dense near 1 and sparse near 0, would not; the
      // parts above kSmall words are split by their bits.
      BucketMap map;
      const double width = hi - lo;
      if (m >= 8 && lo >= 0.0 && width > 0.0 && width <= std::numeric_limits<double>::max()) {
        const double scale = static_cast<double>(m / 4) / width;
        if (scale <= std::numeric_limits<double>::max()) {
          map.buckets = m / 4;
          map.lo = lo;
          map.scale = scale;
        }
      }
      std::unique_ptr<std::uint32_t[]> part(new std::uint32_t[(kLevels + 1) * (kMaxParts + 1) + map.buckets + 1]);
      std::uint32_t *first = part.get() + (kLevels + 1) * (kMaxParts + 1);
      std::fill(first, first + map.buckets + 1, std::uint32_t{0});
      for (std::size_t j = 0; j < m; ++j) ++first[map(x[w[j] & kPlaceMask]) + 1];
      for (std::size_t b = 1; b <= map.buckets; ++b) first[b] += first[b - 1];
      for (std::size_t j = 0; j < m; ++j) other[first[map(x[w[j] & kPlaceMask])]++] = w[j];
      std::size_t start = 0;
      for (std::size_t b = 0; b < map.buckets; ++b) {
        const std::size_t end = first[b];
        if (end - start > kSmall) small_sort_words(other + start, w + start, end - start, part.get(), 0);
        start = end;
      }
      // One insertion pass sorts the small parts, moving words only inside
      // them.
      insertion_pass(other, w, m);
      if (cut > 0) {
        // Words of equal cut keys follow each other by position; order
        // them by their cut bits, moving a word only below a smaller key.
        for (std::size_t j = 1; j < m; ++j) {
          const std::uint64_t v = w[j];
          const std::uint16_t k = low[v & kPlaceMask];
          std::size_t i = j;
          while (i > 0 && (w[i - 1] >> kPlaceBits) == (v >> kPlaceBits) && low[w[i - 1] & kPlaceMask] > k) {
            w[i] = w[i - 1];
            --i;
          }
          w[i] = v;
        }
      }
    }
    // Each value is read back from its word (and cut bits), so out may be x.
    for (std::size_t j = m; j-- > 0;) {
      const std::size_t at = static_cast<std::size_t>(w[j] & kPlaceMask);
      const std::uint64_t key = (((w[j] >> kPlaceBits) << cut) | (cut > 0 ? low[at] : 0)) + kmin;
      out[at] = f(j, key_value(key));
    }
  }
  // A position that is NaN now was NaN before (no result is NaN).
  if (nan && out != x)
    for (std::size_t i = 0; i < n; ++i)
      if (x[i] != x[i]) out[i] = x[i];
  return n;
}

// The ascending order of the non-NaN values of an array x[0 .. n-1] that
// lie in a range [lo, hi] with 0 <= lo.  x must stay unchanged from
// prepare() to the last use of the order.  Index is the unsigned type of
// places and counts; it must hold n.
//
// Use: prepare(), then either sort() and keys(), or write_at_positions().
template <class Index>
class ValueOrder {
 public:
  // One pass over x[0 .. n-1] checks every value and sends the key of each
  // non-NaN one to its bucket.  Returns n when every value is NaN or lies in
  // [lo, hi] (lo >= 0; -0.0 counts as 0); otherwise the position of the
  // first that does not, and the order is left empty.  Allocates all that
  // write_at_positions needs, so that it cannot fail.  Throws std::bad_alloc
  // when memory is refused and std::length_error when Index cannot hold n.
  std::size_t prepare(const double *x, std::size_t n, double lo, double hi) {
    using namespace radix_detail;
    if (n > std::numeric_limits<Index>::max()) throw std::length_error("ValueOrder: counts do not fit the index type");
    x_ = x;
    n_ = n;
    size_ = 0;
    state_ = kEmpty;
    map_ = BucketMap::over(lo, hi, n);
    const std::size_t buckets = map_.buckets;
    if (n > std::numeric_limits<std::size_t>::max() / 2) throw std::bad_alloc();
    // A bucket opens a block only when its last one is full, so it holds at
    // most count / kBlock + 1 blocks.
    const std::size_t blocks = n / kBlock + buckets + 1;
    pool_.reset(new std::uint64_t[blocks * kBlock]);
    next_.reset(new std::size_t[blocks]);
    head_.reset(new std::size_t[buckets]);
    tail_.reset(new std::size_t[buckets]);
    count_.reset(new std::size_t[buckets]);
    start_.reset(new std::size_t[buckets]);
    fill_.reset(new std::uint64_t *[buckets]);
    stop_.reset(new std::uint64_t *[buckets]);
    bucket_min_.reset(new std::uint64_t[buckets]);
    bucket_max_.reset(new std::uint64_t[buckets]);
    counts_.reset(new Index[kLevels * kMaxParts]);
    std::fill(count_.get(), count_.get() + buckets, std::size_t{0});
    std::fill(fill_.get(), fill_.get() + buckets, nullptr);
    std::fill(stop_.get(), stop_.get() + buckets, nullptr);
    used_ = 0;
    blocks_ = blocks;

    std::uint64_t **fill = fill_.get(), **stop = stop_.get();
    for (std::size_t i = 0; i < n; ++i) {
      const double v = x[i];
      if (!(v >= lo && v <= hi)) {
        if (v != v) continue;
        return i;
      }
      const std::size_t b = map_(v);
      const std::uint64_t key = order_key(v);
      if (fill[b] == stop[b]) open_block(b);
      *fill[b]++ = key;
    }

    // The counts and where each bucket's ranks start; scratch for the
    // largest bucket.
    std::size_t largest = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
      count_[b] -= static_cast<std::size_t>(stop[b] - fill[b]);  // the unused end of the last block
      start_[b] = size_;
      size_ += count_[b];
      if (count_[b] > largest) largest = count_[b];
    }
    words_.reset(new std::uint64_t[largest > 0 ? largest : 1]);
    words_other_.reset(new std::uint64_t[largest > 0 ? largest : 1]);
    chain_.reset(new std::uint64_t *[largest / kBlock + 1]);
    place_.reset(new Index[largest > 0 ? largest : 1]);  // touched only by buckets that do not pack
    other_place_.reset(new Index[largest > 0 ? largest : 1]);
    state_ = kPrepared;
    return n;
  }

  // The same for values known to be NaN or non-negative, over their own
  // range (found in a first pass).
  void prepare(const double *x, std::size_t n) {
    std::uint64_t low = ~std::uint64_t{0}, high = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (x[i] != x[i]) continue;
      const std::uint64_t key = order_key(x[i]);
      low = key < low ? key : low;
      high = key > high ? key : high;
    }
    if (low > high) low = high = 0;
    prepare(x, n, key_value(low), key_value(high));
  }

  // The number of values (the non-NaN ones).
  std::size_t size() const { return size_; }

  // Sorts the keys into an array of their own: afterwards keys()[j] is the
  // key of the j-th smallest value (from 0).  Throws std::bad_alloc when
  // that array is refused.
  void sort() {
    require(kPrepared);
    sorted_.reset(new std::uint64_t[size_ > 0 ? size_ : 1]);
    for (std::size_t b = 0; b < map_.buckets; ++b) {
      const std::size_t count = count_[b];
      std::uint64_t *out = sorted_.get() + start_[b];
      if (count == 0) continue;
      collect(b);
      if (count == 1 || bucket_min_[b] == bucket_max_[b]) {
        std::fill(out, out + count, bucket_min_[b]);
      } else if (packs(b)) {
        const int place_bits = bit_width(count - 1);
        sort_words(b, place_bits);
        const std::uint64_t *w = words_.get();
        for (std::size_t j = 0; j < count; ++j) out[j] = (w[j] >> place_bits) + bucket_min_[b];
      } else {
        sort_pairs(b, false);
        std::copy(words_.get(), words_.get() + count, out);
      }
    }
    state_ = kSorted;
  }
  const std::uint64_t *keys() const { return state_ == kSorted ? sorted_.get() : nullptr; }
  double value(std::size_t j) const { return key_value(sorted_[j]); }

  // Instead of sort(): for j = size() - 1 down to 0, calls f(j, v) once,
  // with v the j-th smallest value, and writes the double it returns to
  // out[i], with i the position of that value in x (equal values in the
  // order of their positions).  At every position of a NaN in x, out
  // receives that NaN with its bits.  out[0 .. n-1] may be x itself.
  // Allocates nothing and cannot fail; the order is used up.
  template <class F>
  void write_at_positions(double *out, F f) {
    using namespace radix_detail;
    require(kPrepared);
    std::uint64_t *const *chain = chain_.get();
    auto put = [&](std::size_t place, double r) {
      std::memcpy(chain[place >> kBlockBits] + (place & (kBlock - 1)), &r, sizeof r);
    };
    // Each bucket's results replace its keys, by in-bucket place.
    for (std::size_t b = map_.buckets; b-- > 0;) {
      const std::size_t start = start_[b], count = count_[b];
      if (count == 0) continue;
      collect(b);
      if (bucket_min_[b] == bucket_max_[b]) {  // equal keys: the places are in order
        const double v = key_value(bucket_min_[b]);
        for (std::size_t j = count; j-- > 0;) put(j, f(start + j, v));
      } else if (packs(b)) {
        const int place_bits = bit_width(count - 1);
        const std::uint64_t low = bucket_min_[b], mask = (std::uint64_t{1} << place_bits) - 1;
        sort_words(b, place_bits);
        const std::uint64_t *w = words_.get();
        for (std::size_t j = count; j-- > 0;)
          put(static_cast<std::size_t>(w[j] & mask), f(start + j, key_value((w[j] >> place_bits) + low)));
      } else {
        sort_pairs(b, true);
        const std::uint64_t *keys = words_other_.get();
        const Index *place = other_place_.get();
        for (std::size_t j = count; j-- > 0;) put(place[j], f(start + j, key_value(keys[j])));
      }
    }
    // The values of a bucket come by position in the order of their places:
    // one read cursor per bucket walks its blocks.
    std::uint64_t **read = fill_.get(), **stop = stop_.get();
    std::size_t *block = tail_.get();
    for (std::size_t b = 0; b < map_.buckets; ++b) {
      block[b] = head_[b];
      read[b] = stop[b] = count_[b] > 0 ? pool_.get() + head_[b] * kBlock : nullptr;
      if (count_[b] > 0) stop[b] += kBlock;
    }
    for (std::size_t i = 0; i < n_; ++i) {
      const double v = x_[i];
      if (v != v) {
        out[i] = v;
        continue;
      }
      const std::size_t b = map_(v);
      if (read[b] == stop[b]) {
        block[b] = next_[block[b]];
        read[b] = pool_.get() + block[b] * kBlock;
        stop[b] = read[b] + kBlock;
      }
      std::memcpy(&out[i], read[b]++, sizeof(double));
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

  // A new block at the end of bucket b's chain.
  void open_block(std::size_t b) {
    using namespace radix_detail;
    if (used_ == blocks_) throw std::logic_error("ValueOrder: more blocks than its bound");
    const std::size_t blk = used_++;
    next_[blk] = blk;
    if (count_[b] == 0)
      head_[b] = blk;
    else
      next_[tail_[b]] = blk;
    tail_[b] = blk;
    fill_[b] = pool_.get() + blk * kBlock;
    stop_[b] = fill_[b] + kBlock;
    count_[b] += kBlock;
  }

  // chain_[k] = the k-th block of bucket b, and the bucket's smallest and
  // largest key.
  void collect(std::size_t b) {
    using namespace radix_detail;
    const std::size_t blocks = (count_[b] + kBlock - 1) / kBlock;
    std::size_t blk = head_[b];
    for (std::size_t k = 0; k < blocks; ++k) {
      chain_[k] = pool_.get() + blk * kBlock;
      blk = next_[blk];
    }
    std::uint64_t low = ~std::uint64_t{0}, high = 0;
    for_each_key(b, [&](std::size_t, std::uint64_t key) {
      low = key < low ? key : low;
      high = key > high ? key : high;
    });
    bucket_min_[b] = low;
    bucket_max_[b] = high;
  }

  // Calls g(j, key) for the keys of bucket b (collected) by place j.
  template <class G>
  void for_each_key(std::size_t b, G g) const {
    using namespace radix_detail;
    const std::size_t count = count_[b];
    for (std::size_t k = 0, j = 0; j < count; ++k) {
      const std::uint64_t *block = chain_[k];
      const std::size_t end = count - j < kBlock ? count - j : kBlock;
      for (std::size_t t = 0; t < end; ++t, ++j) g(j, block[t]);
    }
  }

  static int bit_width(std::uint64_t v) { return v == 0 ? 0 : radix_detail::highest_bit(v) + 1; }

  // Whether the keys of bucket b (two or more) fit a word with their
  // places: the offset from the bucket's smallest key above the place.
  bool packs(std::size_t b) const {
    return bit_width(bucket_max_[b] - bucket_min_[b]) + bit_width(count_[b] - 1) <= 64;
  }

  // Sorts the keys of bucket b (collected; two or more, not all equal) as
  // words (key - min) << place_bits | place into words_: sorting the words
  // sorts the keys, with equal keys by place.  The first split is made
  // while the words are formed.
  void sort_words(std::size_t b, int place_bits) {
    using namespace radix_detail;
    const std::size_t count = count_[b];
    std::uint64_t *words = words_.get();
    const std::uint64_t low = bucket_min_[b];
    const std::uint64_t bound = ((bucket_max_[b] - low) << place_bits) | ((std::uint64_t{1} << place_bits) - 1);
    const int shift = split_shift(highest_bit(bound), count);
    const std::size_t parts = static_cast<std::size_t>(bound >> shift) + 1;
    Index *part = counts_.get();
    std::fill(part, part + parts, Index{0});
    for_each_key(b, [&](std::size_t j, std::uint64_t key) { ++part[(((key - low) << place_bits) | j) >> shift]; });
    Index sum = 0;
    for (std::size_t p = 0; p < parts; ++p) {
      const Index c = part[p];
      part[p] = sum;
      sum += c;
    }
    for_each_key(b, [&](std::size_t j, std::uint64_t key) {
      const std::uint64_t w = ((key - low) << place_bits) | j;
      words[part[w >> shift]++] = w;
    });
    split_parts(words, words_other_.get(), part, parts, 1);
    insertion_words(words, words, count);
  }

  // Sorts the keys of bucket b (collected) with separate places, for a
  // bucket whose words would not fit: the keys are copied to words_ with
  // their places; the result ends in words_other_ / other_place_ when
  // into_other is set, in words_ / place_ otherwise.
  void sort_pairs(std::size_t b, bool into_other) {
    std::uint64_t *keys = words_.get();
    Index *place = place_.get();
    for_each_key(b, [&](std::size_t j, std::uint64_t key) {
      keys[j] = key;
      place[j] = static_cast<Index>(j);
    });
    sort_span(Span{keys, place}, Span{words_other_.get(), other_place_.get()}, count_[b], into_other, 0);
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
  std::unique_ptr<std::uint64_t[]> pool_;  // blocks of kBlock keys, then results by place
  std::unique_ptr<std::size_t[]> next_;    // the next block of the same bucket
  std::size_t blocks_ = 0;                 // blocks in the pool
  std::size_t used_ = 0;                   // blocks handed out
  std::unique_ptr<std::size_t[]> head_;    // per bucket: first and last block,
  std::unique_ptr<std::size_t[]> tail_;
  std::unique_ptr<std::size_t[]> count_;         // number of keys,
  std::unique_ptr<std::size_t[]> start_;         // rank of its first key,
  std::unique_ptr<std::uint64_t *[]> fill_;      // where the next key goes (or is read)
  std::unique_ptr<std::uint64_t *[]> stop_;      // and the end of that block,
  std::unique_ptr<std::uint64_t[]> bucket_min_;  // smallest and largest key
  std::unique_ptr<std::uint64_t[]> bucket_max_;
  std::unique_ptr<Index[]> counts_;           // one table of parts per level of a split
  std::unique_ptr<std::uint64_t *[]> chain_;  // the blocks of the bucket at hand
  std::unique_ptr<std::uint64_t[]> words_;    // each the size of the largest bucket
  std::unique_ptr<std::uint64_t[]> words_other_;
  std::unique_ptr<Index[]> place_;  // the size of the largest bucket that does not pack
  std::unique_ptr<Index[]> other_place_;
  std::unique_ptr<std::uint64_t[]> sorted_;  // sort(): the keys in order
};

}  // namespace tarvel_fdr

#endif
