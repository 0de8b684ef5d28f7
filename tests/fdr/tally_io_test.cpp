// The written form of a tally (docs/tally-format.md).
//
//  - The same values give the same bytes for every split into adds and
//    merges and every order, held and counted.
//  - A record read back writes the same bytes and fits the same bits.
//  - A small record built here field by field from the document equals the
//    library's; the checksum is held to a plain bitwise CRC-32 (itself
//    checked on the known vectors) and, through tests/fdr/tally_format.py,
//    to Python's zlib.crc32 and a reader written from the document alone.
//  - Every truncation and every single-byte change of a small record is
//    refused, as are foreign bytes, a newer version, trailing bytes, and
//    records whose checksum is right but whose contents disagree.
//  - Several records in one buffer are walked with tarvel_tally_record_size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fdr_support.h"
#include "tarvel_fdr.h"

namespace {

using tarvel_fdr_test::bits;
using tarvel_fdr_test::FitPtr;
using tarvel_fdr_test::SplitMix;
using Bytes = std::vector<unsigned char>;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct TallyDeleter {
  void operator()(tarvel_tally *t) const { tarvel_tally_free(t); }
};
using TallyPtr = std::unique_ptr<tarvel_tally, TallyDeleter>;

TallyPtr new_tally(const tarvel_settings &s, const char *key = nullptr) {
  tarvel_tally *t = nullptr;
  tarvel_error e;
  EXPECT_EQ(tarvel_tally_create(&s, &t, &e), TARVEL_OK) << e.message;
  if (key != nullptr) {
    EXPECT_EQ(tarvel_tally_set_key(t, key, &e), TARVEL_OK) << e.message;
  }
  return TallyPtr(t);
}

void add(tarvel_tally *t, const double *p, std::size_t n) {
  tarvel_error e;
  ASSERT_EQ(tarvel_tally_add(t, p, n, &e), TARVEL_OK) << e.message;
}

TallyPtr tally_of(const std::vector<double> &p, const tarvel_settings &s, const char *key = nullptr) {
  TallyPtr t = new_tally(s, key);
  add(t.get(), p.data(), p.size());
  return t;
}

Bytes written(const tarvel_tally *t) {
  std::size_t size = 0;
  tarvel_error e;
  EXPECT_EQ(tarvel_tally_write(t, nullptr, &size, &e), TARVEL_OK) << e.message;
  Bytes out(size);
  std::size_t room = size;
  EXPECT_EQ(tarvel_tally_write(t, out.data(), &room, &e), TARVEL_OK) << e.message;
  EXPECT_EQ(room, size);
  return out;
}

struct ReadResult {
  TallyPtr tally;
  tarvel_status status;
  std::string message;
};

ReadResult read(const Bytes &b) {
  tarvel_tally *t = reinterpret_cast<tarvel_tally *>(&t);  // must be set to NULL on failure
  tarvel_error e;
  const tarvel_status status = tarvel_tally_read(b.empty() ? nullptr : b.data(), b.size(), &t, &e);
  if (status != TARVEL_OK) {
    EXPECT_EQ(t, nullptr);
  }
  return ReadResult{TallyPtr(status == TARVEL_OK ? t : nullptr), status, e.message};
}

bool starts_with(const std::string &s, const char *prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// CRC-32 the plain way: bit by bit, the reflected polynomial 0xEDB88320.
std::uint32_t plain_crc32(const unsigned char *data, std::size_t size) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    c ^= data[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

std::uint64_t le_at(const Bytes &b, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes; i-- > 0;) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

void put_le(Bytes &b, std::size_t at, std::uint64_t v, int bytes) {
  if (at > b.size() || b.size() - at < static_cast<std::size_t>(bytes)) {
    ADD_FAILURE() << "a field at byte " << at << " past the end of " << b.size() << " bytes";
    return;
  }
  for (int i = 0; i < bytes; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
}

void append_le(Bytes &b, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// Sets the record length to the size of b and the checksum to the one of
// its bytes: what a writer of the changed contents would have produced.
void reseal(Bytes &b) {
  put_le(b, 12, b.size(), 8);
  put_le(b, b.size() - 4, plain_crc32(b.data(), b.size() - 4), 4);
}

// Samples with ties, exact 0 and 1, -0.0 and NaN.
std::vector<double> sample(std::size_t n, SplitMix &rng) {
  std::vector<double> p(n);
  for (double &v : p) {
    const double u = rng.unit();
    if (u < 0.03)
      v = kNaN;
    else if (u < 0.05)
      v = 0.0;
    else if (u < 0.06)
      v = -0.0;
    else if (u < 0.09)
      v = 1.0;
    else if (u < 0.30)
      v = std::round(rng.unit() * 40.0) / 40.0;
    else if (u < 0.45)
      v = std::pow(rng.unit(), 6.0);
    else
      v = rng.unit();
  }
  return p;
}

// The tally of p by adds of random sizes into several shards, in a random
// order of the values, merged in a random order.
TallyPtr tally_in_pieces(std::vector<double> p, const tarvel_settings &s, const char *key, SplitMix &rng) {
  for (std::size_t i = p.size(); i > 1; --i) std::swap(p[i - 1], p[static_cast<std::size_t>(rng.next() % i)]);
  const std::size_t shards = static_cast<std::size_t>(rng.between(1, 6));
  std::vector<TallyPtr> parts;
  for (std::size_t i = 0; i < shards; ++i) parts.push_back(new_tally(s, i == 0 ? key : "other"));
  std::size_t at = 0;
  while (at < p.size()) {
    const std::size_t size = std::min<std::size_t>(p.size() - at, static_cast<std::size_t>(rng.between(1, 3000)));
    add(parts[static_cast<std::size_t>(rng.next() % shards)].get(), p.data() + at, size);
    at += size;
  }
  // Merged into the first shard, which carries the key.
  while (parts.size() > 1) {
    const std::size_t j = 1 + static_cast<std::size_t>(rng.next() % (parts.size() - 1));
    tarvel_error e;
    EXPECT_EQ(tarvel_tally_merge(parts[0].get(), parts[j].get(), &e), TARVEL_OK) << e.message;
    parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(j));
  }
  return std::move(parts[0]);
}

// The most values a tally of these settings holds: the written form tells
// the mode (byte 56), found by bisection.
std::size_t hold_limit_probe(const tarvel_settings &s) {
  auto counts = [&](std::size_t n) { return written(tally_of(std::vector<double>(n, 0.5), s).get())[56] == 1; };
  std::size_t lo = 0, hi = 1;  // lo holds, hi counts
  while (!counts(hi)) {
    lo = hi;
    hi *= 2;
  }
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    (counts(mid) ? hi : lo) = mid;
  }
  return lo;
}

// Where each varint of the grid counts starts, and where the bin count
// (the u32 after them) is, in a counted record.
std::vector<std::size_t> grid_varints(const Bytes &b, std::size_t grid_at, std::size_t *bins_at) {
  const std::size_t grid = static_cast<std::size_t>(le_at(b, grid_at, 4));
  std::vector<std::size_t> starts;
  std::size_t at = grid_at + 4;
  for (std::size_t q = 0; q < grid; ++q) {
    starts.push_back(at);
    while (b[at++] & 0x80) {
    }
  }
  *bins_at = at;
  return starts;
}

tarvel_settings other_settings() {
  tarvel_settings s = tarvel_settings_default();
  s.k_start = 12;
  s.k_limit = 40;
  s.heights = TARVEL_HEIGHTS_RAW;
  s.patience = 3;
  return s;
}

// Everything read off a fit, compared bit for bit.
void expect_same_fit(const tarvel_tally *a, const tarvel_tally *b, const std::string &where) {
  tarvel_fit *fa = nullptr, *fb = nullptr;
  tarvel_error e;
  ASSERT_EQ(tarvel_fit_from_tally(a, &fa, &e), TARVEL_OK) << where << ": " << e.message;
  FitPtr pa(fa);
  ASSERT_EQ(tarvel_fit_from_tally(b, &fb, &e), TARVEL_OK) << where << ": " << e.message;
  FitPtr pb(fb);
  EXPECT_EQ(tarvel_fit_r(fa), tarvel_fit_r(fb)) << where;
  EXPECT_EQ(tarvel_fit_k(fa), tarvel_fit_k(fb)) << where;
  EXPECT_EQ(bits(tarvel_fit_pi0(fa)), bits(tarvel_fit_pi0(fb))) << where;
  EXPECT_EQ(bits(tarvel_fit_pi0_raw(fa)), bits(tarvel_fit_pi0_raw(fb))) << where;
  EXPECT_EQ(bits(tarvel_fit_mse(fa)), bits(tarvel_fit_mse(fb))) << where;
  EXPECT_EQ(bits(tarvel_fit_pi0_q(fa)), bits(tarvel_fit_pi0_q(fb))) << where;
  EXPECT_EQ(tarvel_fit_n(fa), tarvel_fit_n(fb)) << where;
  EXPECT_EQ(tarvel_fit_n_missing(fa), tarvel_fit_n_missing(fb)) << where;
  EXPECT_EQ(tarvel_fit_warnings(fa), tarvel_fit_warnings(fb)) << where;
  EXPECT_EQ(tarvel_fit_path_length(fa), tarvel_fit_path_length(fb)) << where;
  std::vector<double> x;
  for (int i = 0; i <= 100; ++i) x.push_back(i / 100.0);
  std::vector<double> da(x.size()), db(x.size());
  for (int which : {TARVEL_DENSITY_BERNSTEIN, TARVEL_DENSITY_LFDR}) {
    ASSERT_EQ(tarvel_fit_density(fa, which, x.data(), x.size(), da.data(), nullptr), TARVEL_OK);
    ASSERT_EQ(tarvel_fit_density(fb, which, x.data(), x.size(), db.data(), nullptr), TARVEL_OK);
    for (std::size_t i = 0; i < x.size(); ++i) ASSERT_EQ(bits(da[i]), bits(db[i])) << where << " density at " << x[i];
  }
}

TEST(TallyIo, TheSameValuesGiveTheSameBytesForEverySplit) {
  SplitMix rng(77);
  const tarvel_settings settings[] = {tarvel_settings_default(), other_settings()};
  for (const tarvel_settings &s : settings) {
    const std::size_t limit = hold_limit_probe(s);
    // Held (few values, just at the limit) and counted (just above it, far
    // above it).
    const std::size_t sizes[] = {0, 1, 37, limit, limit + 1, 3 * limit + 17};
    for (std::size_t n : sizes) {
      std::vector<double> p = sample(n, rng);
      if (n >= limit) {  // exactly n values other than NaN at the limit and just above
        for (double &v : p)
          if (std::isnan(v) && n <= limit + 1) v = 0.125;
      }
      std::size_t values = 0;
      for (double v : p) values += std::isnan(v) ? 0 : 1;
      const TallyPtr whole = tally_of(p, s, "column 3");
      const Bytes want = written(whole.get());
      const bool counted = want[56] == 1;
      EXPECT_EQ(counted, values > limit) << "n " << n;
      for (int round = 0; round < 4; ++round) {
        const TallyPtr pieces = tally_in_pieces(p, s, "column 3", rng);
        ASSERT_EQ(written(pieces.get()), want) << "n " << n << " round " << round;
      }
      // All the values reversed, one at a time.
      TallyPtr one_by_one = new_tally(s, "column 3");
      for (std::size_t i = n; i-- > 0;) add(one_by_one.get(), &p[i], 1);
      ASSERT_EQ(written(one_by_one.get()), want) << "n " << n;
    }
  }
}

TEST(TallyIo, ARecordReadBackWritesTheSameBytesAndFitsTheSameBits) {
  SplitMix rng(78);
  const tarvel_settings settings[] = {tarvel_settings_default(), other_settings()};
  for (const tarvel_settings &s : settings) {
    const std::size_t limit = hold_limit_probe(s);
    for (std::size_t n : {std::size_t{1}, std::size_t{300}, limit + 1, 4 * limit}) {
      const std::string where = "n " + std::to_string(n) + " k_limit " + std::to_string(s.k_limit);
      const std::vector<double> p = sample(n, rng);
      const TallyPtr t = tally_of(p, s, "group \xce\xb1 / 7");
      const Bytes b = written(t.get());
      ReadResult r = read(b);
      ASSERT_EQ(r.status, TARVEL_OK) << where << ": " << r.message;
      EXPECT_EQ(written(r.tally.get()), b) << where;
      EXPECT_STREQ(tarvel_tally_key(r.tally.get()), "group \xce\xb1 / 7");
      EXPECT_EQ(tarvel_tally_n(r.tally.get()), tarvel_tally_n(t.get()));
      EXPECT_EQ(tarvel_tally_n_missing(r.tally.get()), tarvel_tally_n_missing(t.get()));
      const tarvel_settings back = tarvel_tally_settings(r.tally.get());
      EXPECT_EQ(std::memcmp(&back, &s, sizeof s), 0) << where;
      if (tarvel_tally_n(t.get()) > 0) expect_same_fit(t.get(), r.tally.get(), where);
      // A tally read back goes on like the one written: more values and a
      // merge give the bytes of the tally of all of them.
      const std::vector<double> more = sample(50, rng);
      add(r.tally.get(), more.data(), more.size());
      add(t.get(), more.data(), more.size());
      EXPECT_EQ(written(r.tally.get()), written(t.get())) << where;
      TallyPtr merged = new_tally(s, "group \xce\xb1 / 7");
      tarvel_error e;
      ASSERT_EQ(tarvel_tally_merge(merged.get(), r.tally.get(), &e), TARVEL_OK) << e.message;
      EXPECT_EQ(written(merged.get()), written(t.get())) << where;
    }
  }
}

// The largest grid a tally counts (k_limit 1000): held just up to its
// limit, counted above it, the same bytes in pieces and read back.
TEST(TallyIo, TheLargestSettingsWriteAndReadTheSameBytes) {
  SplitMix rng(84);
  tarvel_settings s = tarvel_settings_default();
  s.k_limit = 1000;
  const std::size_t limit = hold_limit_probe(s);
  for (std::size_t n : {limit, limit + 5000}) {
    std::vector<double> p = sample(n, rng);
    for (double &v : p)
      if (std::isnan(v)) v = 0.375;
    const Bytes want = written(tally_of(p, s, "wide").get());
    EXPECT_EQ(want[56], n > limit ? 1 : 0);
    EXPECT_EQ(written(tally_in_pieces(p, s, "wide", rng).get()), want) << "n " << n;
    const ReadResult r = read(want);
    ASSERT_EQ(r.status, TARVEL_OK) << r.message;
    EXPECT_EQ(written(r.tally.get()), want) << "n " << n;
  }
}

// The record of the document's example built field by field: the defaults,
// key "g", values 0.5, NaN, 1, 0.25, -0.0, 0.5.
TEST(TallyIo, ASmallRecordIsTheDocumentsLayout) {
  const std::vector<double> p = {0.5, kNaN, 1.0, 0.25, -0.0, 0.5};
  const TallyPtr t = tally_of(p, tarvel_settings_default(), "g");
  Bytes want = {'T', 'A', 'R', 'V', 'E', 'L', 'T', 'Y'};
  append_le(want, 2, 2);   // version
  append_le(want, 20, 2);  // header length
  append_le(want, 0, 8);   // record length, set below
  const tarvel_settings s = tarvel_settings_default();
  for (int v : {s.r_start, s.k_start, s.k_limit, s.rise_tolerance, s.patience, s.criterion, s.heights, s.null})
    append_le(want, static_cast<std::uint32_t>(v), 4);
  append_le(want, 99, 4);  // degree max(k_start, k_limit - 1)
  want.push_back(0);       // held values
  append_le(want, 1, 4);
  want.push_back('g');
  for (std::uint64_t v : {5, 1, 1, 1}) append_le(want, v, 8);  // n, missing, ones, upper
  append_le(want, 4, 4);
  for (double v : {0.0, 0.25, 0.5, 1.0}) append_le(want, bits(v), 8);
  for (double v : {0.0, 0.25, 0.5, 0.5, 1.0}) append_le(want, bits(v), 8);
  append_le(want, 0, 4);
  reseal(want);
  EXPECT_EQ(written(t.get()), want);
  // The example of docs/tally-format.md.
  EXPECT_EQ(want.size(), 174u);
  EXPECT_EQ(le_at(want, 170, 4), 0x7822685Eu);
}

// A record of format version 1 (seven settings, no null) is read as the
// same tally with the theoretical null, and written back as version 2;
// the empirical null travels in version 2.
TEST(TallyIo, VersionOneRecordsAreReadWithTheTheoreticalNull) {
  SplitMix rng(86);
  for (std::size_t n : {std::size_t{6}, std::size_t{20000}}) {
    const TallyPtr t = tally_of(sample(n, rng), tarvel_settings_default(), "v");
    const Bytes two = written(t.get());
    ASSERT_EQ(le_at(two, 8, 2), 2u);
    // Version 1: the eighth setting (bytes 48 .. 51) taken out.
    Bytes one = two;
    one.erase(one.begin() + 48, one.begin() + 52);
    put_le(one, 8, 1, 2);
    put_le(one, 12, one.size(), 8);
    reseal(one);
    const ReadResult r = read(one);
    ASSERT_EQ(r.status, TARVEL_OK) << r.message;
    EXPECT_EQ(tarvel_tally_settings(r.tally.get()).null, TARVEL_NULL_THEORETICAL);
    EXPECT_EQ(written(r.tally.get()), two) << "n " << n;
    // A version 1 record cut to a version 2 length is refused as truncated
    // or corrupted, never read as counts.
    Bytes cut = one;
    cut.resize(cut.size() - 5);
    EXPECT_NE(read(cut).status, TARVEL_OK);
  }
  tarvel_settings s = tarvel_settings_default();
  s.null = TARVEL_NULL_EMPIRICAL;
  const TallyPtr e = tally_of(sample(50, rng), s, "");
  const Bytes b = written(e.get());
  EXPECT_EQ(le_at(b, 48, 4), 1u);
  const ReadResult r = read(b);
  ASSERT_EQ(r.status, TARVEL_OK) << r.message;
  EXPECT_EQ(tarvel_tally_settings(r.tally.get()).null, TARVEL_NULL_EMPIRICAL);
}

TEST(TallyIo, TheChecksumIsCrc32) {
  // The plain CRC on the known vectors.
  const struct {
    const char *text;
    std::uint32_t crc;
  } vectors[] = {{"", 0x00000000u},
                 {"a", 0xE8B7BE43u},
                 {"123456789", 0xCBF43926u},
                 {"The quick brown fox jumps over the lazy dog", 0x414FA339u}};
  for (const auto &v : vectors)
    EXPECT_EQ(plain_crc32(reinterpret_cast<const unsigned char *>(v.text), std::strlen(v.text)), v.crc) << v.text;
  // The last 4 bytes of records held and counted.
  SplitMix rng(79);
  for (std::size_t n : {std::size_t{3}, std::size_t{20000}}) {
    const Bytes b = written(tally_of(sample(n, rng), tarvel_settings_default(), "k").get());
    EXPECT_EQ(le_at(b, b.size() - 4, 4), plain_crc32(b.data(), b.size() - 4)) << "n " << n;
  }
}

#if defined(TARVEL_PYTHON) && defined(TARVEL_TALLY_FORMAT_READER)
// A reader written from the document alone, in Python with zlib.crc32,
// over a file of several records: it must find each record's fields.
TEST(TallyIo, PythonReadsTheRecordsAsTheDocumentDescribes) {
  SplitMix rng(80);
  struct Made {
    std::uint64_t n, missing;
    std::string key;
    int mode;
  };
  std::vector<Made> made;
  Bytes file;
  const tarvel_settings settings[] = {tarvel_settings_default(), other_settings()};
  int i = 0;
  for (std::size_t n : {std::size_t{0}, std::size_t{9}, std::size_t{30000}}) {
    for (const tarvel_settings &s : settings) {
      const std::string key = i % 2 == 0 ? "" : "key " + std::to_string(i);
      const TallyPtr t = tally_of(sample(n, rng), s, key.c_str());
      const Bytes b = written(t.get());
      file.insert(file.end(), b.begin(), b.end());
      made.push_back({tarvel_tally_n(t.get()), tarvel_tally_n_missing(t.get()), key, b[56]});
      ++i;
    }
  }
  char name[] = "tally-records-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
  close(fd);
  const std::string command = std::string(TARVEL_PYTHON) + " " + TARVEL_TALLY_FORMAT_READER + " " + name;
  std::FILE *out = popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::vector<std::string> lines;
  char line[4096];
  while (std::fgets(line, sizeof line, out) != nullptr) lines.emplace_back(line);
  const int status = pclose(out);
  std::remove(name);
  ASSERT_EQ(status, 0) << (lines.empty() ? "" : lines.back());
  ASSERT_EQ(lines.size(), made.size());
  for (std::size_t r = 0; r < made.size(); ++r) {
    const std::string &l = lines[r];
    SCOPED_TRACE(l);
    EXPECT_NE(l.find(" crc ok version 2 "), std::string::npos);
    std::string key_hex;
    for (unsigned char c : made[r].key) {
      char h[3];
      std::snprintf(h, sizeof h, "%02x", c);
      key_hex += h;
    }
    const std::string fields = " mode " + std::to_string(made[r].mode) + " key " + (key_hex.empty() ? "-" : key_hex) +
                               " n " + std::to_string(made[r].n) + " missing " + std::to_string(made[r].missing) + " ";
    EXPECT_NE(l.find(fields), std::string::npos) << fields;
    if (made[r].mode == 1) {
      EXPECT_NE(l.find(" values " + std::to_string(made[r].n) + " bins " + std::to_string(made[r].n)),
                std::string::npos);
    }
  }
}
#endif

TEST(TallyIo, EveryTruncationAndEverySingleByteChangeIsRefused) {
  SplitMix rng(81);
  const std::vector<double> p = {0.5, kNaN, 1.0, 0.25, 0.03125, 0.5, 0.999};
  const Bytes small = written(tally_of(p, tarvel_settings_default(), "ab").get());
  for (std::size_t size = 0; size < small.size(); ++size) {
    const Bytes cut(small.begin(), small.begin() + static_cast<std::ptrdiff_t>(size));
    const ReadResult r = read(cut);
    ASSERT_EQ(r.status, TARVEL_EINVAL) << "size " << size;
    EXPECT_TRUE(starts_with(r.message, "truncated: ")) << "size " << size << ": " << r.message;
  }
  const char *prefixes[] = {"not a tally: ", "written by a newer version: ", "corrupted: ", "truncated: "};
  auto refused = [&](const Bytes &b, const std::string &where) {
    const ReadResult r = read(b);
    ASSERT_EQ(r.status, TARVEL_EINVAL) << where;
    bool known = std::strstr(r.message.c_str(), "bytes follow the tally") != nullptr;
    for (const char *prefix : prefixes) known = known || starts_with(r.message, prefix);
    EXPECT_TRUE(known) << where << ": " << r.message;
  };
  for (std::size_t at = 0; at < small.size(); ++at) {
    for (unsigned mask = 1; mask < 256; ++mask) {
      Bytes b = small;
      b[at] = static_cast<unsigned char>(b[at] ^ mask);
      refused(b, "byte " + std::to_string(at) + " ^ " + std::to_string(mask));
    }
  }
  // A counted record: every byte changed one way.
  const Bytes counted = written(tally_of(sample(20000, rng), other_settings(), "c").get());
  ASSERT_EQ(counted[56], 1);
  for (std::size_t at = 0; at < counted.size(); ++at) {
    Bytes b = counted;
    b[at] = static_cast<unsigned char>(b[at] ^ (1u << (at % 8)));
    refused(b, "counted byte " + std::to_string(at));
  }
}

TEST(TallyIo, ForeignNewerAndLongerBuffersAreRefusedWithTheirReason) {
  const Bytes good = written(tally_of({0.5, 0.75}, tarvel_settings_default()).get());
  auto text = [](const char *s) { return Bytes(s, s + std::strlen(s)); };
  Bytes newer = good;
  put_le(newer, 8, 3, 2);
  reseal(newer);
  Bytes v0 = good;
  put_le(v0, 8, 0, 2);
  reseal(v0);
  Bytes trailing = good;
  trailing.push_back(0);
  Bytes two = good;
  two.insert(two.end(), good.begin(), good.end());
  Bytes long_header = good;
  put_le(long_header, 10, 24, 2);
  reseal(long_header);
  Bytes short_length = good;
  put_le(short_length, 12, 20, 8);
  Bytes huge_length = good;
  put_le(huge_length, 12, std::uint64_t{1} << 62, 8);
  const struct {
    const char *name;
    Bytes bytes;
    std::string message;
  } cases[] = {
      {"text", text("n,p\n1,0.5\n2,0.25\n"), "not a tally: "},
      {"gzip", Bytes{0x1f, 0x8b, 0x08, 0x00}, "not a tally: "},
      {"almost the magic", text("TARVELTX and more bytes than a header"), "not a tally: "},
      {"empty", Bytes{}, "truncated: 0 bytes, the header of a tally needs 20"},
      {"newer", newer, "written by a newer version: format version 3, this library reads 2"},
      {"version 0", v0, "corrupted: format version 0"},
      {"header length", long_header, "corrupted: header length 24"},
      {"record length too short", short_length, "corrupted: record length 20"},
      {"record length too long", huge_length,
       "truncated: " + std::to_string(good.size()) + " bytes, the record needs 4611686018427387904"},
      {"trailing byte", trailing, "1 bytes follow the tally"},
      {"two records", two, std::to_string(good.size()) + " bytes follow the tally"},
  };
  for (const auto &c : cases) {
    const ReadResult r = read(c.bytes);
    EXPECT_EQ(r.status, TARVEL_EINVAL) << c.name;
    EXPECT_TRUE(starts_with(r.message, c.message.c_str())) << c.name << ": " << r.message;
  }
  const ReadResult r = read(trailing);
  EXPECT_NE(r.message.find("tarvel_tally_record_size"), std::string::npos) << r.message;
}

// Records whose checksum is right but whose contents no writer produces.
TEST(TallyIo, ContentsThatDisagreeAreRefusedAsCorrupted) {
  SplitMix rng(82);
  // Held: key "ab" (bytes 61..62), n at 63, missing 71, ones 79, upper 87,
  // distinct count 95, distinct values from 99, then the held values.
  const std::vector<double> p = {0.5, kNaN, 1.0, 0.25, 0.95, 0.5};
  const Bytes held = written(tally_of(p, tarvel_settings_default(), "ab").get());
  const std::size_t n_at = 63, distinct_at = 99, held_at = distinct_at + 4 * 8;
  ASSERT_EQ(le_at(held, n_at, 8), 5u);
  ASSERT_EQ(le_at(held, distinct_at - 4, 4), 4u);
  auto edited = [&](const Bytes &from, auto edit) {
    Bytes b = from;
    edit(b);
    reseal(b);
    return b;
  };
  std::vector<std::pair<Bytes, std::string>> cases = {
      {edited(held, [](Bytes &b) { put_le(b, 20 + 8, 5000, 4); }), "corrupted: the settings at byte 20: "},
      {edited(held, [](Bytes &b) { put_le(b, 52, 98, 4); }), "corrupted: degree 98 at byte 52"},
      {edited(held, [](Bytes &b) { b[56] = 2; }), "corrupted: mode 2 at byte 56"},
      {edited(held, [](Bytes &b) { b[61] = 0; }), "corrupted: the key at byte 61 holds a NUL byte"},
      {edited(held, [](Bytes &b) { put_le(b, 57, 70000, 4); }), "corrupted: key length 70000 at byte 57"},
      {edited(held, [](Bytes &b) { put_le(b, 57, 60000, 4); }), "corrupted: the record ends inside the key"},
      {edited(held, [&](Bytes &b) { put_le(b, n_at + 16, 3, 8); }), "corrupted: at byte 63, n 5, values of 1 3"},
      {edited(held, [&](Bytes &b) { put_le(b, n_at + 24, 1, 8); }), "corrupted: at byte 63, 1 values of 1 and 1"},
      {edited(held, [&](Bytes &b) { put_le(b, n_at + 8, ~std::uint64_t{0}, 8); }), "corrupted: n 5 and n_missing"},
      {edited(held, [&](Bytes &b) { put_le(b, distinct_at + 8, bits(0.3), 8); }),
       "corrupted: the distinct values at byte 95"},
      {edited(held, [&](Bytes &b) { put_le(b, distinct_at + 8, bits(0.25), 8); }),
       "corrupted: distinct value 0.25 at byte 107 is not above the one before, 0.25"},
      {edited(held, [&](Bytes &b) { put_le(b, distinct_at, bits(-0.0), 8); }),
       "corrupted: distinct value -0 at byte 99"},
      {edited(held, [&](Bytes &b) { put_le(b, held_at + 8, bits(0.125), 8); }),
       "corrupted: held value 0.125 at byte 139 is below the one before, 0.25"},
      {edited(held, [&](Bytes &b) { put_le(b, held_at, bits(-0.0), 8); }), "corrupted: held value -0 at byte 131"},
      {edited(held, [&](Bytes &b) { put_le(b, held_at + 32, bits(1.5), 8); }),
       "corrupted: held value 1.5 at byte 163"},
      {edited(held, [&](Bytes &b) { put_le(b, held_at + 32, bits(kNaN), 8); }), "corrupted: held value nan"},
      {edited(held, [&](Bytes &b) { put_le(b, held_at + 16, bits(0.625), 8); }),
       "corrupted: the distinct values at byte 95"},
      {edited(held, [&](Bytes &b) { b.insert(b.end() - 4, 0); }), "corrupted: 1 bytes after the last field"},
      {edited(held, [&](Bytes &b) { b.erase(b.end() - 12, b.end() - 4); }), "corrupted: the record ends inside the held"},
      // A record that claims 2^60 held values: refused before anything is
      // allocated for them.
      {edited(held, [&](Bytes &b) { put_le(b, n_at, std::uint64_t{1} << 60, 8); }), "corrupted: held values with n"},
  };
  // Counted, the other settings: the grid length follows the distinct
  // values, then the varint counts.
  const std::vector<double> cp = sample(20000, rng);
  const TallyPtr ct = tally_of(cp, other_settings());
  const Bytes counted = written(ct.get());
  ASSERT_EQ(counted[56], 1);
  const std::size_t c_distinct = le_at(counted, 61 + 32, 4);
  const std::size_t grid_at = 61 + 36 + 8 * c_distinct;
  const std::size_t grid = le_at(counted, grid_at, 4);
  std::size_t bins_at = 0;
  const std::vector<std::size_t> starts = grid_varints(counted, grid_at, &bins_at);
  // A grid count of one byte, below 0x7F.
  std::size_t one_byte = 0;
  for (std::size_t q = 0; q + 1 < starts.size() && one_byte == 0; ++q)
    if (starts[q + 1] - starts[q] == 1 && counted[starts[q]] < 0x7F) one_byte = starts[q];
  ASSERT_NE(one_byte, 0u);
  cases.push_back({edited(counted, [&](Bytes &b) { put_le(b, grid_at, grid + 1, 4); }), "corrupted: grid length"});
  cases.push_back({edited(counted, [&](Bytes &b) { put_le(b, bins_at, 7, 4); }), "corrupted: bin count 7 at byte"});
  // A grid count one more: the sums disagree with n.
  cases.push_back({edited(counted, [&](Bytes &b) { ++b[one_byte]; }), "corrupted: the grid counts add up to"});
  // A grid count written overlong (one more byte).
  cases.push_back({edited(counted,
                          [&](Bytes &b) {
                            b[one_byte] = static_cast<unsigned char>(b[one_byte] | 0x80);
                            b.insert(b.begin() + static_cast<std::ptrdiff_t>(one_byte + 1), 0);
                          }),
                   "corrupted: grid count " + std::to_string(std::find(starts.begin(), starts.end(), one_byte) -
                                                             starts.begin()) +
                       " at byte " + std::to_string(one_byte) + " is longer than its value needs"});
  // The counts cut after the grid length: refused before the counts are
  // allocated.
  cases.push_back({edited(counted, [&](Bytes &b) { b.resize(grid_at + 4 + 4); }),
                   "corrupted: the record ends inside the counts"});
  // As many values of 1 as of values at least 0.9: more than the last grid
  // cell holds.
  const std::uint64_t upper = le_at(counted, 61 + 24, 8);
  cases.push_back({edited(counted, [&](Bytes &b) { put_le(b, 61 + 16, upper, 8); }),
                   "corrupted: " + std::to_string(upper) + " values of 1 at byte 61, the last grid cell counts"});
  // Values of at least 0.9 that the grid cannot hold.
  cases.push_back({edited(counted, [&](Bytes &b) { put_le(b, 61 + 24, upper + 1000, 8); }),
                   "corrupted: " + std::to_string(upper + 1000) + " values of at least 0.9 at byte 61, the grid counts"});
  // Values on a lattice of 1/200 (201 distinct, the 101 kept reach 0.5): a
  // count moved from a cell of a kept value to an empty cell below 0.5,
  // where no value can be, keeps every sum.
  {
    std::vector<double> lattice(20000);
    for (std::size_t i = 0; i < lattice.size(); ++i) lattice[i] = static_cast<double>(i % 201) / 200.0;
    const Bytes b = written(tally_of(lattice, other_settings()).get());
    ASSERT_EQ(b[56], 1);
    ASSERT_EQ(le_at(b, 61 + 32, 4), 101u);
    const std::size_t lattice_grid_at = 61 + 36 + 8 * 101;
    std::size_t lattice_bins_at = 0;
    const std::vector<std::size_t> cells = grid_varints(b, lattice_grid_at, &lattice_bins_at);
    // 1/2 is the middle point of the grid.
    const std::size_t half = (cells.size() - 1) / 2;
    std::size_t empty = 0, full = 0;
    for (std::size_t q = 1; q < half; ++q) {
      const bool one_byte = cells[q + 1] - cells[q] == 1;
      if (one_byte && b[cells[q]] == 0 && empty == 0) empty = q;
      if (one_byte && b[cells[q]] >= 2 && full == 0) full = q;
    }
    ASSERT_NE(empty, 0u);
    ASSERT_NE(full, 0u);
    cases.push_back({edited(b,
                            [&](Bytes &e) {
                              e[cells[empty]] = 1;
                              --e[cells[full]];
                            }),
                     "corrupted: grid count " + std::to_string(empty) + " at or below "});
  }
  // Counts for a tally that should still hold its values.
  {
    const std::vector<double> few = {0.5, 0.25};
    Bytes b = written(tally_of(few, other_settings()).get());
    // Mode 1 with empty counts of the right lengths: refused for n.
    b[56] = 1;
    b.resize(61 + 36 + 16);
    append_le(b, grid, 4);
    for (std::size_t q = 0; q < grid; ++q) b.push_back(0);
    append_le(b, 0, 4);
    append_le(b, 0, 4);
    reseal(b);
    cases.push_back({b, "corrupted: counts with n 2 at byte 61"});
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const ReadResult r = read(cases[i].first);
    EXPECT_EQ(r.status, TARVEL_EINVAL) << "case " << i << " (" << cases[i].second << ")";
    EXPECT_TRUE(starts_with(r.message, cases[i].second.c_str())) << "case " << i << ": " << r.message;
  }
}

TEST(TallyIo, RecordsOneAfterAnotherAreReadOneByOne) {
  SplitMix rng(83);
  std::vector<Bytes> records;
  Bytes file;
  for (std::size_t n : {std::size_t{4}, std::size_t{25000}, std::size_t{0}, std::size_t{100}}) {
    const std::string key = "part " + std::to_string(n);
    records.push_back(written(tally_of(sample(n, rng), tarvel_settings_default(), key.c_str()).get()));
    file.insert(file.end(), records.back().begin(), records.back().end());
  }
  std::size_t at = 0;
  for (const Bytes &want : records) {
    std::size_t record = 0;
    tarvel_error e;
    ASSERT_EQ(tarvel_tally_record_size(file.data() + at, file.size() - at, &record, &e), TARVEL_OK) << e.message;
    ASSERT_EQ(record, want.size());
    tarvel_tally *t = nullptr;
    ASSERT_EQ(tarvel_tally_read(file.data() + at, record, &t, &e), TARVEL_OK) << e.message;
    TallyPtr owned(t);
    EXPECT_EQ(written(t), want);
    at += record;
  }
  EXPECT_EQ(at, file.size());
  // The last record cut short, and a foreign record after the first.
  std::size_t record = 0;
  tarvel_error e;
  EXPECT_EQ(tarvel_tally_record_size(file.data() + file.size() - records.back().size(), 30, &record, &e),
            TARVEL_EINVAL);
  EXPECT_TRUE(starts_with(e.message, "truncated: 30 bytes, the record needs")) << e.message;
  Bytes mixed = records[0];
  for (char c : std::string("not a record at all, but text")) mixed.push_back(static_cast<unsigned char>(c));
  EXPECT_EQ(tarvel_tally_record_size(mixed.data(), mixed.size(), &record, &e), TARVEL_OK);
  EXPECT_EQ(record, records[0].size());
  EXPECT_EQ(tarvel_tally_record_size(mixed.data() + record, mixed.size() - record, &record, &e), TARVEL_EINVAL);
  EXPECT_TRUE(starts_with(e.message, "not a tally: ")) << e.message;
  Bytes newer = records[0];
  put_le(newer, 8, 3, 2);
  EXPECT_EQ(tarvel_tally_record_size(newer.data(), newer.size(), &record, &e), TARVEL_EINVAL);
  EXPECT_STREQ(e.message, "written by a newer version: format version 3, this library reads 2");
}

TEST(TallyIo, WriteTellsTheSizeAndWritesNothingIntoTooLittleRoom) {
  const TallyPtr t = tally_of({0.5, 0.25, kNaN}, tarvel_settings_default(), "x");
  std::size_t size = 0;
  ASSERT_EQ(tarvel_tally_write(t.get(), nullptr, &size, nullptr), TARVEL_OK);
  const Bytes want = written(t.get());
  EXPECT_EQ(size, want.size());
  Bytes room(size + 10, 0xA5);
  for (std::size_t given : {std::size_t{0}, std::size_t{1}, size - 1}) {
    std::size_t s = given;
    tarvel_error e;
    EXPECT_EQ(tarvel_tally_write(t.get(), room.data(), &s, &e), TARVEL_EINVAL);
    EXPECT_EQ(s, size);
    EXPECT_EQ(std::string(e.message), "size = " + std::to_string(given) + ": the tally needs " + std::to_string(size) +
                                          " bytes");
    EXPECT_TRUE(std::all_of(room.begin(), room.end(), [](unsigned char c) { return c == 0xA5; }));
  }
  std::size_t s = room.size();
  ASSERT_EQ(tarvel_tally_write(t.get(), room.data(), &s, nullptr), TARVEL_OK);
  EXPECT_EQ(s, size);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), room.begin()));
  EXPECT_TRUE(std::all_of(room.begin() + static_cast<std::ptrdiff_t>(size), room.end(),
                          [](unsigned char c) { return c == 0xA5; }));
  // Null arguments.
  tarvel_error e;
  EXPECT_EQ(tarvel_tally_write(nullptr, nullptr, &s, &e), TARVEL_EINVAL);
  EXPECT_STREQ(e.message, "tally = NULL: must point to a tally");
  EXPECT_EQ(tarvel_tally_write(t.get(), nullptr, nullptr, &e), TARVEL_EINVAL);
  EXPECT_STREQ(e.message, "size = NULL: must point to the room at buf");
  EXPECT_EQ(tarvel_tally_read(want.data(), want.size(), nullptr, &e), TARVEL_EINVAL);
  EXPECT_STREQ(e.message, "tally = NULL: must point to a tarvel_tally * for the result");
  tarvel_tally *out = t.get();
  EXPECT_EQ(tarvel_tally_read(nullptr, 5, &out, &e), TARVEL_EINVAL);
  EXPECT_EQ(out, nullptr);
  EXPECT_STREQ(e.message, "buf = NULL: must point to size = 5 bytes");
  EXPECT_EQ(tarvel_tally_record_size(want.data(), want.size(), nullptr, &e), TARVEL_EINVAL);
  EXPECT_STREQ(e.message, "record = NULL: must point to a size_t for the result");
  EXPECT_EQ(tarvel_tally_record_size(nullptr, 3, &s, &e), TARVEL_EINVAL);
  EXPECT_STREQ(e.message, "buf = NULL: must point to size = 3 bytes");
}

}  // namespace
