// The decoded input (plain, gzip and BGZF) on arbitrary bytes.
//
// Input layout: the first byte picks the cap of each read (1, 3, 61, 4096
// or 1 MiB); the bytes after it are the stream.
//
// Invariants: the stream is read alike on 1 and on 3 threads (the same
// bytes, the same success or the same error), and alike with a cap of 1 MiB
// (the same success or error); a failure comes with a one-line message
// naming the source; a success gives the bytes themselves when they are not
// gzip, and for gzip the bytes zlib decodes whenever zlib decodes the
// stream.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_common.h"
#include "input.h"

namespace {

struct Outcome {
  bool ok = false;
  std::string bytes, error;
};

Outcome read_all(std::string_view stream, std::size_t cap, unsigned threads) {
  tarvel_cli::Input in(threads);
  in.open_memory(stream, "in");
  Outcome r;
  std::vector<char> buf(cap);
  for (;;) {
    std::size_t got = 0;
    if (!in.read(buf.data(), cap, got, r.error)) return r;
    FUZZ_CHECK(got <= cap);
    if (got == 0) break;
    r.bytes.append(buf.data(), got);
  }
  r.ok = true;
  return r;
}

// zlib's decoding of the members, one after the other; false unless the
// whole stream decodes.
bool zlib_decode(std::string_view bytes, std::string &out) {
  z_stream zs{};
  if (inflateInit2(&zs, 16 + 15) != Z_OK) return false;
  zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  std::vector<char> buf(1 << 16);
  bool ok = true;
  while (ok) {
    zs.next_out = reinterpret_cast<Bytef *>(buf.data());
    zs.avail_out = static_cast<uInt>(buf.size());
    const int ret = inflate(&zs, Z_NO_FLUSH);
    out.append(buf.data(), buf.size() - zs.avail_out);
    if (ret == Z_STREAM_END) {
      if (zs.avail_in == 0) break;
      ok = inflateReset(&zs) == Z_OK;
    } else if (ret != Z_OK) {
      ok = false;
    }
  }
  inflateEnd(&zs);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0 || size > (std::size_t(1) << 20)) return 0;
  static const std::size_t kCaps[] = {1, 3, 61, 4096, std::size_t(1) << 20};
  const std::size_t cap = kCaps[data[0] % 5];
  const std::string_view stream(reinterpret_cast<const char *>(data) + 1, size - 1);

  const Outcome one = read_all(stream, cap, 1);
  const Outcome three = read_all(stream, cap, 3);
  FUZZ_CHECK(one.ok == three.ok && one.bytes == three.bytes && one.error == three.error);
  const Outcome wide = read_all(stream, std::size_t(1) << 20, 3);
  FUZZ_CHECK(wide.ok == one.ok && wide.error == one.error);
  if (one.ok) FUZZ_CHECK(wide.bytes == one.bytes);

  if (!one.ok) {
    FUZZ_CHECK(one.error.compare(0, 4, "in: ") == 0);
    FUZZ_CHECK(one.error.find('\n') == std::string::npos);
    return 0;
  }
  const bool gzip = stream.size() >= 2 && static_cast<unsigned char>(stream[0]) == 0x1f &&
                    static_cast<unsigned char>(stream[1]) == 0x8b;
  if (!gzip) {
    FUZZ_CHECK(one.bytes == stream);
    return 0;
  }
  std::string reference;
  if (zlib_decode(stream, reference)) FUZZ_CHECK(one.bytes == reference);
  return 0;
}
