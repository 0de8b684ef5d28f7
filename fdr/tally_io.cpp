// The written form of a tally (docs/tally-format.md): one record of a
// header, a body and a CRC-32, every integer little-endian and written byte
// by byte, so that every platform writes and reads the same bytes.
//
// The form is canonical: held values are written in ascending order, -0.0
// as 0.0, and the counts as minimal varints, so the bytes depend only on
// the multiset of values tallied (and the settings, the key and the NaN
// count), not on how they were added or merged.  A reader accepts exactly
// the canonical records: anything a writer would not have produced is
// refused, so that a record read back writes the same bytes.
//
// Reading trusts nothing: the header is checked before the checksum, the
// checksum before the body, and every field of the body against the
// record's length before anything is allocated for it, so that a record
// cannot make the reader allocate more than its own size justifies (the
// counts of a counted tally take room fixed by its settings, and at least
// one byte of the record each).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "error.h"
#include "lfdr_density.h"
#include "tally.h"

using namespace tarvel_fdr;

namespace {

constexpr unsigned char kMagic[8] = {'T', 'A', 'R', 'V', 'E', 'L', 'T', 'Y'};
// Version 2 added the eighth setting, null; version 1 records (seven
// settings) are still read, with the theoretical null.
constexpr std::uint16_t kVersion = 2;
constexpr std::size_t kHeaderSize = 20;  // magic, version, header length, record length
constexpr std::size_t kCrcSize = 4;
constexpr std::size_t kSettingsCount = 8;
constexpr std::size_t settings_count(std::uint64_t version) { return version == 1 ? 7 : kSettingsCount; }
constexpr std::size_t kMaxKey = 65535;
// The fixed part of a body: settings, degree, mode, key length, n,
// n_missing, ones, upper, count of distinct values.
constexpr std::size_t fixed_body(std::uint64_t version) { return settings_count(version) * 4 + 4 + 1 + 4 + 4 * 8 + 4; }
constexpr std::size_t kFixedBody = fixed_body(kVersion);

// ---- CRC-32 (polynomial 0x04C11DB7 reflected, 0xEDB88320; initial value
// and final xor 0xFFFFFFFF: the checksum of zlib, gzip and PNG).

struct CrcTable {
  std::uint32_t entry[256];
  constexpr CrcTable() : entry() {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entry[i] = c;
    }
  }
};
constexpr CrcTable kCrc;
static_assert(kCrc.entry[1] == 0x77073096u && kCrc.entry[255] == 0x2D02EF8Du, "CRC-32 table");

std::uint32_t crc32(const unsigned char *data, std::size_t size) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) c = kCrc.entry[(c ^ data[i]) & 0xFFu] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// ---- Writing.

std::uint64_t bits_of(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

double double_of(std::uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

std::size_t varint_size(std::uint64_t v) {
  std::size_t size = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++size;
  }
  return size;
}

class Writer {
 public:
  explicit Writer(unsigned char *out) : out_(out) {}
  void u8(unsigned v) { out_[at_++] = static_cast<unsigned char>(v & 0xFFu); }
  void u16(std::uint16_t v) {
    for (int i = 0; i < 2; ++i) u8(static_cast<unsigned>(v >> (8 * i)));
  }
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) u8(static_cast<unsigned>(v >> (8 * i)));
  }
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) u8(static_cast<unsigned>(v >> (8 * i)));
  }
  // Two's complement, whatever the host's representation of int.
  void i32(int v) { u32(v >= 0 ? static_cast<std::uint32_t>(v) : ~static_cast<std::uint32_t>(-(v + 1))); }
  void varint(std::uint64_t v) {
    while (v >= 0x80) {
      u8(static_cast<unsigned>((v & 0x7F) | 0x80));
      v >>= 7;
    }
    u8(static_cast<unsigned>(v));
  }
  void bytes(const void *data, std::size_t size) {
    if (size > 0) std::memcpy(out_ + at_, data, size);
    at_ += size;
  }
  std::size_t at() const { return at_; }

 private:
  unsigned char *out_;
  std::size_t at_ = 0;
};

int setting(const tarvel_settings &s, std::size_t i) {
  const int fields[kSettingsCount] = {s.r_start,  s.k_start,   s.k_limit, s.rise_tolerance,
                                      s.patience, s.criterion, s.heights, s.null};
  return fields[i];
}

void set_setting(tarvel_settings &s, std::size_t i, int v) {
  int *fields[kSettingsCount] = {&s.r_start,  &s.k_start,   &s.k_limit, &s.rise_tolerance,
                                 &s.patience, &s.criterion, &s.heights, &s.null};
  *fields[i] = v;
}

// The size of the written form; 0 when it would not fit a size_t.
std::size_t written_size(const tarvel_tally &t) {
  const std::size_t max = std::numeric_limits<std::size_t>::max();
  std::size_t size = kHeaderSize + kFixedBody + t.key.size() + 8 * t.distinct.size() + kCrcSize;
  if (!t.counted) {
    if (t.held.size() > (max - size) / 8) return 0;
    return size + 8 * t.held.size();
  }
  size += 4 + 4;
  for (std::uint64_t c : t.grid) size += varint_size(c);
  for (std::uint64_t c : t.bins) size += varint_size(c);
  return size;
}

// ---- Reading.

std::uint64_t le(const unsigned char *p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

// The fields of a body in turn, each checked against the bytes left before
// the checksum.
class Reader {
 public:
  Reader(const unsigned char *data, std::size_t begin, std::size_t end) : data_(data), at_(begin), end_(end) {}
  std::size_t at() const { return at_; }
  std::size_t left() const { return end_ - at_; }
  bool has(std::size_t bytes) const { return bytes <= left(); }
  // The caller has checked has().
  std::uint64_t take(int bytes) {
    const std::uint64_t v = le(data_ + at_, bytes);
    at_ += static_cast<std::size_t>(bytes);
    return v;
  }
  const unsigned char *here() const { return data_ + at_; }
  void skip(std::size_t bytes) { at_ += bytes; }
  // An unsigned LEB128 varint of at most 64 bits in its shortest form.
  // Returns false when it runs past the end, is longer than needed or does
  // not fit 64 bits; *why then says which.
  bool varint(std::uint64_t &v, const char *&why) {
    v = 0;
    for (int shift = 0;; shift += 7) {
      if (at_ >= end_) {
        why = "runs past the end of the counts";
        return false;
      }
      const unsigned byte = data_[at_++];
      const std::uint64_t part = byte & 0x7Fu;
      if (shift == 63 && part > 1) {
        why = "does not fit 64 bits";
        return false;
      }
      v |= part << shift;
      if ((byte & 0x80u) == 0) {
        if (byte == 0 && shift > 0) {
          why = "is longer than its value needs";
          return false;
        }
        return true;
      }
      if (shift == 63) {
        why = "does not fit 64 bits";
        return false;
      }
    }
  }

 private:
  const unsigned char *data_;
  std::size_t at_;
  std::size_t end_;
};

tarvel_status corrupted_short(tarvel_error *err, const char *what, std::size_t at) {
  return fail(err, TARVEL_EINVAL, "corrupted: the record ends inside %s at byte %zu", what, at);
}

// A value a tally may hold: in [0, 1], not -0.0 (written as 0.0).
bool held_value(std::uint64_t b) { return b == 0 || (b < (std::uint64_t{1} << 63) && double_of(b) <= 1.0); }

unsigned long long ull(std::uint64_t v) { return static_cast<unsigned long long>(v); }

// The header of the record at data[0 .. size-1]: its length into *record.
// Refuses a foreign or newer header, and a record longer than size.
tarvel_status read_header(const unsigned char *data, std::size_t size, std::uint64_t *record, std::uint64_t *version_out,
                          tarvel_error *err) {
  const std::size_t magic = size < sizeof kMagic ? size : sizeof kMagic;
  if (std::memcmp(data, kMagic, magic) != 0)
    return fail(err, TARVEL_EINVAL, "not a tally: the record does not start with the 8 bytes \"TARVELTY\"");
  if (size < kHeaderSize)
    return fail(err, TARVEL_EINVAL, "truncated: %zu bytes, the header of a tally needs %zu", size, kHeaderSize);
  const std::uint64_t version = le(data + 8, 2);
  if (version > kVersion)
    return fail(err, TARVEL_EINVAL, "written by a newer version: format version %llu, this library reads %u",
                ull(version), static_cast<unsigned>(kVersion));
  if (version == 0) return fail(err, TARVEL_EINVAL, "corrupted: format version 0 at byte 8 (versions start at 1)");
  const std::uint64_t header = le(data + 10, 2);
  if (header != kHeaderSize)
    return fail(err, TARVEL_EINVAL, "corrupted: header length %llu at byte 10, format version %llu has %zu",
                ull(header), ull(version), kHeaderSize);
  const std::uint64_t length = le(data + 12, 8);
  const std::size_t least = kHeaderSize + fixed_body(version) + kCrcSize;
  if (length < least)
    return fail(err, TARVEL_EINVAL, "corrupted: record length %llu at byte 12, a tally takes at least %zu bytes",
                ull(length), least);
  if (length > size)
    return fail(err, TARVEL_EINVAL, "truncated: %zu bytes, the record needs %llu", size, ull(length));
  *record = length;
  *version_out = version;
  return TARVEL_OK;
}

// The body of a record whose header, length and checksum are right, into a
// new tally.
tarvel_status read_body(const unsigned char *data, std::size_t length, std::uint64_t version,
                        std::unique_ptr<tarvel_tally> &out, tarvel_error *err) {
  Reader r(data, kHeaderSize, length - kCrcSize);
  // The fixed part fits: the header's check of the length saw to it.
  std::unique_ptr<tarvel_tally> t(new tarvel_tally());
  t->settings.null = TARVEL_NULL_THEORETICAL;  // version 1 has no null
  for (std::size_t i = 0; i < settings_count(version); ++i) {
    const std::uint32_t u = static_cast<std::uint32_t>(r.take(4));
    // Two's complement back to int, whatever the host's representation.
    const int v = u <= 0x7FFFFFFFu ? static_cast<int>(u) : -static_cast<int>(~u) - 1;
    set_setting(t->settings, i, v);
  }
  tarvel_error why;
  if (tarvel_settings_check(&t->settings, &why) != TARVEL_OK)
    return fail(err, TARVEL_EINVAL, "corrupted: the settings at byte %zu: %s", kHeaderSize, why.message);
  const std::size_t degree_at = r.at();
  const std::uint64_t degree = r.take(4);
  const int want_degree = tally_degree(t->settings);
  if (degree != static_cast<std::uint64_t>(want_degree))
    return fail(err, TARVEL_EINVAL, "corrupted: degree %llu at byte %zu, the settings count degree %d", ull(degree),
                degree_at, want_degree);
  const std::size_t mode_at = r.at();
  const std::uint64_t mode = r.take(1);
  if (mode > 1)
    return fail(err, TARVEL_EINVAL, "corrupted: mode %llu at byte %zu (0 held values, 1 counts)", ull(mode), mode_at);
  const std::size_t key_at = r.at();
  const std::uint64_t key_length = r.take(4);
  if (key_length > kMaxKey)
    return fail(err, TARVEL_EINVAL, "corrupted: key length %llu at byte %zu, at most %zu", ull(key_length), key_at,
                kMaxKey);
  if (!r.has(static_cast<std::size_t>(key_length) + 4 * 8 + 4)) return corrupted_short(err, "the key", r.at());
  const char *key = reinterpret_cast<const char *>(r.here());
  if (std::memchr(key, '\0', static_cast<std::size_t>(key_length)) != nullptr)
    return fail(err, TARVEL_EINVAL, "corrupted: the key at byte %zu holds a NUL byte", r.at());
  t->key.assign(key, static_cast<std::size_t>(key_length));
  r.skip(static_cast<std::size_t>(key_length));
  const std::size_t n_at = r.at();
  t->n = r.take(8);
  t->n_missing = r.take(8);
  t->ones = r.take(8);
  t->upper = r.take(8);
  if (t->n_missing > std::numeric_limits<std::uint64_t>::max() - t->n)
    return fail(err, TARVEL_EINVAL, "corrupted: n %llu and n_missing %llu at byte %zu add up to more than 2^64 - 1",
                ull(t->n), ull(t->n_missing), n_at);
  if (t->ones > t->upper || t->upper > t->n)
    return fail(err, TARVEL_EINVAL,
                "corrupted: at byte %zu, n %llu, values of 1 %llu and values of at least 0.9 %llu (must be "
                "ones <= upper <= n)",
                n_at, ull(t->n), ull(t->ones), ull(t->upper));

  // The smallest distinct values.
  const std::size_t distinct_at = r.at();
  const std::uint64_t distinct = r.take(4);
  if (distinct > kDistinctKept || distinct > t->n || (t->n > 0 && distinct == 0))
    return fail(err, TARVEL_EINVAL, "corrupted: %llu distinct values at byte %zu with n %llu (at most %zu, at least 1 "
                "when n > 0, at most n)",
                ull(distinct), distinct_at, ull(t->n), kDistinctKept);
  if (!r.has(static_cast<std::size_t>(distinct) * 8)) return corrupted_short(err, "the distinct values", r.at());
  t->distinct.reserve(static_cast<std::size_t>(distinct));
  for (std::uint64_t i = 0; i < distinct; ++i) {
    const std::size_t at = r.at();
    const std::uint64_t b = r.take(8);
    if (!held_value(b))
      return fail(err, TARVEL_EINVAL, "corrupted: distinct value %s at byte %zu (values lie in [0, 1], 0 as +0)",
                  Shown(double_of(b)).text, at);
    const double v = double_of(b);
    if (!t->distinct.empty() && !(t->distinct.back() < v))
      return fail(err, TARVEL_EINVAL, "corrupted: distinct value %s at byte %zu is not above the one before, %s",
                  Shown(v).text, at, Shown(t->distinct.back()).text);
    t->distinct.push_back(v);
  }

  const std::size_t hold_limit = tally_hold_limit(*t);
  if (mode == 0) {
    if (t->n > hold_limit)
      return fail(err, TARVEL_EINVAL, "corrupted: held values with n %llu at byte %zu, a tally holds at most %zu",
                  ull(t->n), n_at, hold_limit);
    if (t->n > r.left() / 8) return corrupted_short(err, "the held values", r.at());
    t->held.reserve(static_cast<std::size_t>(t->n));
    std::uint64_t ones = 0, upper = 0;
    std::vector<double> smallest;
    for (std::uint64_t i = 0; i < t->n; ++i) {
      const std::size_t at = r.at();
      const std::uint64_t b = r.take(8);
      if (!held_value(b))
        return fail(err, TARVEL_EINVAL, "corrupted: held value %s at byte %zu (values lie in [0, 1], 0 as +0)",
                    Shown(double_of(b)).text, at);
      const double v = double_of(b);
      if (!t->held.empty() && v < t->held.back())
        return fail(err, TARVEL_EINVAL, "corrupted: held value %s at byte %zu is below the one before, %s",
                    Shown(v).text, at, Shown(t->held.back()).text);
      if ((t->held.empty() || v != t->held.back()) && smallest.size() < kDistinctKept) smallest.push_back(v);
      ones += v == 1.0 ? 1 : 0;
      upper += v >= kUpperPart ? 1 : 0;
      t->held.push_back(v);
    }
    if (ones != t->ones || upper != t->upper)
      return fail(err, TARVEL_EINVAL,
                  "corrupted: at byte %zu, %llu values of 1 and %llu of at least 0.9, the held values have %llu "
                  "and %llu",
                  n_at, ull(t->ones), ull(t->upper), ull(ones), ull(upper));
    if (smallest != t->distinct)
      return fail(err, TARVEL_EINVAL,
                  "corrupted: the distinct values at byte %zu (%llu) are not the smallest distinct held values (%zu)",
                  distinct_at, ull(distinct), smallest.size());
  } else {
    if (t->n <= hold_limit)
      return fail(err, TARVEL_EINVAL,
                  "corrupted: counts with n %llu at byte %zu, a tally counts only above %zu values (it holds them)",
                  ull(t->n), n_at, hold_limit);
    const std::size_t grid_size = tally_grid_size(want_degree);
    const std::size_t bin_count = lfdr_bin_count();
    if (!r.has(4)) return corrupted_short(err, "the grid length", r.at());
    const std::size_t grid_at = r.at();
    const std::uint64_t grid = r.take(4);
    if (grid != grid_size)
      return fail(err, TARVEL_EINVAL, "corrupted: grid length %llu at byte %zu, degree %d has %zu points", ull(grid),
                  grid_at, want_degree, grid_size);
    // Every count takes at least one byte: check the room before the
    // counts are allocated.
    if (!r.has(grid_size) || !r.has(grid_size + 4 + bin_count)) return corrupted_short(err, "the counts", r.at());
    tally_count_held(*t);  // the points, the grid and the bins, zeroed
    if (!t->points || t->points->size() != grid_size || t->grid.size() != grid_size || t->bins.size() != bin_count)
      return fail(err, TARVEL_EINTERNAL, "tarvel_tally_read: the counts of these settings are not as expected");
    const char *why = nullptr;
    std::uint64_t sum = 0;
    for (std::size_t q = 0; q < grid_size; ++q) {
      const std::size_t at = r.at();
      if (!r.varint(t->grid[q], why))
        return fail(err, TARVEL_EINVAL, "corrupted: grid count %zu at byte %zu %s", q, at, why);
      if (t->grid[q] > std::numeric_limits<std::uint64_t>::max() - sum)
        return fail(err, TARVEL_EINVAL, "corrupted: the grid counts overflow at count %zu, byte %zu", q, at);
      sum += t->grid[q];
    }
    if (sum != t->n)
      return fail(err, TARVEL_EINVAL, "corrupted: the grid counts add up to %llu, n at byte %zu is %llu", ull(sum),
                  n_at, ull(t->n));
    if (!r.has(4)) return corrupted_short(err, "the bin count", r.at());
    const std::size_t bins_at = r.at();
    const std::uint64_t bins = r.take(4);
    if (bins != bin_count)
      return fail(err, TARVEL_EINVAL, "corrupted: bin count %llu at byte %zu, the density has %zu bins", ull(bins),
                  bins_at, bin_count);
    sum = 0;
    for (std::size_t b = 0; b < bin_count; ++b) {
      const std::size_t at = r.at();
      if (!r.varint(t->bins[b], why))
        return fail(err, TARVEL_EINVAL, "corrupted: bin count %zu at byte %zu %s", b, at, why);
      if (t->bins[b] > std::numeric_limits<std::uint64_t>::max() - sum)
        return fail(err, TARVEL_EINVAL, "corrupted: the bin counts overflow at count %zu, byte %zu", b, at);
      sum += t->bins[b];
    }
    if (sum != t->n)
      return fail(err, TARVEL_EINVAL, "corrupted: the bin counts add up to %llu, n at byte %zu is %llu", ull(sum),
                  n_at, ull(t->n));

    // The summaries against the counts.  Values of 1 lie in the last grid
    // cell; the values at or above 0.9 fill every cell that starts above
    // 0.9 and lie in cells that end at or above it.
    const tarvel::GridPoints &points = *t->points;
    if (t->ones > t->grid[grid_size - 1])
      return fail(err, TARVEL_EINVAL, "corrupted: %llu values of 1 at byte %zu, the last grid cell counts %llu",
                  ull(t->ones), n_at, ull(t->grid[grid_size - 1]));
    std::uint64_t surely = 0, maybe = 0;
    for (std::size_t q = 0; q < grid_size; ++q) {
      if (points[q] >= kUpperPart) maybe += t->grid[q];
      if (q > 0 && points[q - 1] >= kUpperPart) surely += t->grid[q];
    }
    if (t->upper < surely || t->upper > maybe)
      return fail(err, TARVEL_EINVAL,
                  "corrupted: %llu values of at least 0.9 at byte %zu, the grid counts %llu to %llu of them",
                  ull(t->upper), n_at, ull(surely), ull(maybe));
    // Every distinct value lies in a counted cell and bin; when fewer than
    // kDistinctKept were seen they are all the values, and no other cell or
    // bin counts any.
    std::uint64_t in_cells = 0, in_bins = 0;
    std::size_t last_cell = grid_size, last_bin = bin_count;
    for (double v : t->distinct) {
      const std::size_t q = points.first_at_or_above(v);
      const std::size_t b = lfdr_bin_of(v);
      if (q >= grid_size || t->grid[q] == 0 || b >= bin_count || t->bins[b] == 0)
        return fail(err, TARVEL_EINVAL, "corrupted: distinct value %s at byte %zu is not in the counts",
                    Shown(v).text, distinct_at);
      // Cells and bins ascend with the values.
      if (q != last_cell) in_cells += t->grid[q];
      if (b != last_bin) in_bins += t->bins[b];
      last_cell = q;
      last_bin = b;
    }
    // The values below the largest distinct value kept are all among the
    // distinct values: a grid cell that lies below it and holds none of
    // them counts nothing.
    if (!t->distinct.empty()) {
      const double last = t->distinct.back();
      std::size_t i = 0;
      for (std::size_t q = 0; q < grid_size && points[q] < last; ++q) {
        bool holds = false;
        while (i < t->distinct.size() && t->distinct[i] <= points[q]) {
          holds = true;
          ++i;
        }
        if (!holds && t->grid[q] != 0)
          return fail(err, TARVEL_EINVAL,
                      "corrupted: grid count %zu at or below %s counts values, none of the distinct values at byte %zu "
                      "lies there",
                      q, Shown(points[q]).text, distinct_at);
      }
    }
    if (t->distinct.size() < kDistinctKept) {
      if (in_cells != t->n || in_bins != t->n)
        return fail(err, TARVEL_EINVAL,
                    "corrupted: the counts at byte %zu hold values other than the %zu distinct values at byte %zu",
                    grid_at, t->distinct.size(), distinct_at);
      if ((t->ones > 0) != (t->distinct.back() == 1.0))
        return fail(err, TARVEL_EINVAL, "corrupted: %llu values of 1 at byte %zu, and 1 is%s a distinct value",
                    ull(t->ones), n_at, t->distinct.back() == 1.0 ? "" : " not");
    }
  }
  if (r.left() != 0)
    return fail(err, TARVEL_EINVAL, "corrupted: %zu bytes after the last field, at byte %zu", r.left(), r.at());
  out = std::move(t);
  return TARVEL_OK;
}

}  // namespace

extern "C" {

tarvel_status tarvel_tally_write(const tarvel_tally *tally, void *buf, size_t *size, tarvel_error *err) {
  if (tally == nullptr) return fail(err, TARVEL_EINVAL, "tally = NULL: must point to a tally");
  if (size == nullptr) return fail(err, TARVEL_EINVAL, "size = NULL: must point to the room at buf");
  const tarvel_tally &t = *tally;
  const std::size_t need = written_size(t);
  if (need == 0)
    return fail(err, TARVEL_EINVAL, "tarvel_tally_write: the written form of %zu held values exceeds the address space",
                t.held.size());
  if (buf == nullptr) {
    *size = need;
    return succeed(err);
  }
  if (*size < need) {
    const std::size_t room = *size;
    *size = need;
    return fail(err, TARVEL_EINVAL, "size = %zu: the tally needs %zu bytes", room, need);
  }
  try {
    // Held values in ascending order, -0.0 as 0.0: sorted before anything
    // is written, so that a refusal of memory leaves buf alone.
    std::vector<std::uint64_t> held;
    if (!t.counted) {
      held.reserve(t.held.size());
      for (double v : t.held) held.push_back(bits_of(v + 0.0));
      std::sort(held.begin(), held.end());  // bits of values in [0, 1] ascend with them
    }
    unsigned char *out = static_cast<unsigned char *>(buf);
    Writer w(out);
    w.bytes(kMagic, sizeof kMagic);
    w.u16(kVersion);
    w.u16(static_cast<std::uint16_t>(kHeaderSize));
    w.u64(need);
    for (std::size_t i = 0; i < kSettingsCount; ++i) w.i32(setting(t.settings, i));
    w.u32(static_cast<std::uint32_t>(tally_degree(t.settings)));
    w.u8(t.counted ? 1 : 0);
    w.u32(static_cast<std::uint32_t>(t.key.size()));
    w.bytes(t.key.data(), t.key.size());
    w.u64(t.n);
    w.u64(t.n_missing);
    w.u64(t.ones);
    w.u64(t.upper);
    w.u32(static_cast<std::uint32_t>(t.distinct.size()));
    for (double v : t.distinct) w.u64(bits_of(v + 0.0));
    if (!t.counted) {
      for (std::uint64_t b : held) w.u64(b);
    } else {
      w.u32(static_cast<std::uint32_t>(t.grid.size()));
      for (std::uint64_t c : t.grid) w.varint(c);
      w.u32(static_cast<std::uint32_t>(t.bins.size()));
      for (std::uint64_t c : t.bins) w.varint(c);
    }
    w.u32(crc32(out, w.at()));
    if (w.at() != need) return fail(err, TARVEL_EINTERNAL, "tarvel_tally_write: wrote %zu of %zu bytes", w.at(), need);
    *size = need;
    return succeed(err);
  } catch (const std::bad_alloc &) {
    return fail(err, TARVEL_ENOMEM, "tarvel_tally_write: memory to order %zu held values was refused", t.held.size());
  } catch (...) {
    return fail(err, TARVEL_EINTERNAL, "tarvel_tally_write: unexpected failure");
  }
}

tarvel_status tarvel_tally_record_size(const void *buf, size_t size, size_t *record, tarvel_error *err) {
  if (record == nullptr) return fail(err, TARVEL_EINVAL, "record = NULL: must point to a size_t for the result");
  if (buf == nullptr && size > 0) return fail(err, TARVEL_EINVAL, "buf = NULL: must point to size = %zu bytes", size);
  std::uint64_t length = 0;
  std::uint64_t version = 0;
  const tarvel_status status =
      read_header(static_cast<const unsigned char *>(buf != nullptr ? buf : kMagic), size, &length, &version, err);
  if (status != TARVEL_OK) return status;
  *record = static_cast<std::size_t>(length);  // at most size
  return succeed(err);
}

tarvel_status tarvel_tally_read(const void *buf, size_t size, tarvel_tally **tally, tarvel_error *err) {
  if (tally == nullptr) return fail(err, TARVEL_EINVAL, "tally = NULL: must point to a tarvel_tally * for the result");
  *tally = nullptr;
  if (buf == nullptr && size > 0) return fail(err, TARVEL_EINVAL, "buf = NULL: must point to size = %zu bytes", size);
  const unsigned char *data = static_cast<const unsigned char *>(buf != nullptr ? buf : kMagic);
  std::uint64_t length = 0;
  std::uint64_t version = 0;
  tarvel_status status = read_header(data, size, &length, &version, err);
  if (status != TARVEL_OK) return status;
  if (length < size)
    return fail(err, TARVEL_EINVAL,
                "%zu bytes follow the tally (a record of %llu bytes in %zu); read files of several tallies record by "
                "record with tarvel_tally_record_size",
                size - static_cast<std::size_t>(length), ull(length), size);
  const std::uint32_t stored = static_cast<std::uint32_t>(le(data + size - kCrcSize, 4));
  const std::uint32_t computed = crc32(data, size - kCrcSize);
  if (stored != computed)
    return fail(err, TARVEL_EINVAL, "corrupted: checksum 0x%08lX at byte %zu, the record's bytes give 0x%08lX",
                static_cast<unsigned long>(stored), size - kCrcSize, static_cast<unsigned long>(computed));
  try {
    std::unique_ptr<tarvel_tally> t;
    status = read_body(data, size, version, t, err);
    if (status != TARVEL_OK) return status;
    *tally = t.release();
    return succeed(err);
  } catch (const std::bad_alloc &) {
    return fail(err, TARVEL_ENOMEM, "tarvel_tally_read: memory for a tally of %zu bytes was refused", size);
  } catch (...) {
    return fail(err, TARVEL_EINTERNAL, "tarvel_tally_read: unexpected failure");
  }
}

}  // extern "C"
