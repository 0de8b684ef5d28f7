// The written form of a tally on arbitrary bytes.  The first byte of an
// input chooses how the rest is read:
//   odd   the rest as it is, to tarvel_tally_read and
//         tarvel_tally_record_size;
//   even  the rest with its record length (bytes 12 .. 19) and checksum
//         (the last 4 bytes) set to match it, as a writer of those bytes
//         would have set them, so that mutations reach the checks of the
//         body rather than stopping at the checksum.
// Nothing may crash, leak, read out of bounds or print.  Invariants: a
// refusal comes with a message and leaves the result NULL; a record that
// is read is one tarvel_tally_record_size reports at the buffer's full
// length, writes back the same bytes, merges into an empty tally of its
// settings and key to the same bytes, and its fit (at settings that fit
// quickly) succeeds or fails with a message, failing only when it holds no
// value (or, with values, for want of memory or of convergence).
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_common.h"
#include "tarvel_fdr.h"

namespace {

std::uint32_t crc32(const unsigned char *data, std::size_t size) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    c ^= data[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

void reseal(std::vector<unsigned char> &b) {
  if (b.size() < 24) return;
  for (int i = 0; i < 8; ++i) b[12 + static_cast<std::size_t>(i)] = static_cast<unsigned char>(static_cast<std::uint64_t>(b.size()) >> (8 * i));
  const std::uint32_t c = crc32(b.data(), b.size() - 4);
  for (int i = 0; i < 4; ++i) b[b.size() - 4 + static_cast<std::size_t>(i)] = static_cast<unsigned char>(c >> (8 * i));
}

std::vector<unsigned char> written(const tarvel_tally *t) {
  std::size_t size = 0;
  tarvel_error e;
  FUZZ_CHECK(tarvel_tally_write(t, nullptr, &size, &e) == TARVEL_OK);
  std::vector<unsigned char> out(size);
  FUZZ_CHECK(tarvel_tally_write(t, out.data(), &size, &e) == TARVEL_OK);
  FUZZ_CHECK(size == out.size());
  return out;
}

// Settings whose search ends quickly enough for a fuzzing run.
bool quick(const tarvel_settings &s) {
  return s.k_start <= 60 && s.k_limit <= 60 && s.patience <= 3 && s.rise_tolerance <= 3;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  const bool as_is = (data[0] & 1u) != 0;
  // A heap block of exactly the record's size, so that a read past its end
  // is caught by the sanitizers.
  std::vector<unsigned char> record(data + 1, data + size);
  if (!as_is) reseal(record);
  const unsigned char *bytes = record.empty() ? nullptr : record.data();

  tarvel_error err;
  std::size_t length = 0;
  const tarvel_status sized = tarvel_tally_record_size(bytes, record.size(), &length, &err);
  FUZZ_CHECK(sized == TARVEL_OK || (sized == TARVEL_EINVAL && err.message[0] != '\0'));
  if (sized == TARVEL_OK) FUZZ_CHECK(length <= record.size());

  tarvel_tally *t = reinterpret_cast<tarvel_tally *>(&err);
  const tarvel_status status = tarvel_tally_read(bytes, record.size(), &t, &err);
  if (status != TARVEL_OK) {
    FUZZ_CHECK(status == TARVEL_EINVAL || status == TARVEL_ENOMEM);
    FUZZ_CHECK(t == nullptr);
    FUZZ_CHECK(err.message[0] != '\0');
    return 0;
  }
  FUZZ_CHECK(t != nullptr);
  FUZZ_CHECK(sized == TARVEL_OK && length == record.size());
  // A record of the current version reads back to the same bytes; one of
  // version 1 (seven settings) to the same bytes with the null, 0, added.
  if (record[8] == 1) {
    std::vector<unsigned char> upgraded(record);
    upgraded.insert(upgraded.begin() + 48, 4, 0);
    upgraded[8] = 2;
    reseal(upgraded);
    record.swap(upgraded);
  }
  FUZZ_CHECK(written(t) == record);

  const tarvel_settings settings = tarvel_tally_settings(t);
  tarvel_tally *copy = nullptr;
  FUZZ_CHECK(tarvel_tally_create(&settings, &copy, &err) == TARVEL_OK);
  FUZZ_CHECK(tarvel_tally_set_key(copy, tarvel_tally_key(t), &err) == TARVEL_OK);
  FUZZ_CHECK(tarvel_tally_merge(copy, t, &err) == TARVEL_OK);
  FUZZ_CHECK(written(copy) == record);
  tarvel_tally_free(copy);

  if (quick(settings)) {
    tarvel_fit *fit = reinterpret_cast<tarvel_fit *>(&err);
    const tarvel_status fitted = tarvel_fit_from_tally(t, &fit, &err);
    if (fitted == TARVEL_OK) {
      FUZZ_CHECK(fit != nullptr);
      FUZZ_CHECK(tarvel_fit_n(fit) == tarvel_tally_n(t));
      const double pi0 = tarvel_fit_pi0(fit);
      FUZZ_CHECK(pi0 >= 0.0 && pi0 <= 1.0);
      tarvel_fit_free(fit);
    } else {
      FUZZ_CHECK(fit == nullptr);
      FUZZ_CHECK(err.message[0] != '\0');
      FUZZ_CHECK(tarvel_tally_n(t) == 0 || fitted == TARVEL_ENOMEM || fitted == TARVEL_ENOCONV);
    }
  }
  tarvel_tally_free(t);
  return 0;
}
