// The decoded input: plain bytes, gzip (igzip, streaming) and BGZF (blocks
// inflated on threads), each against zlib's own decoding of the same bytes,
// read with caps from one byte to a megabyte and on 1 and 4 threads; files
// written by the real gzip and bgzip; the refusals (truncated, corrupt,
// data after the end) with their messages, and the CRC-32 and length checks.
#include "input.h"

#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"

namespace {

using tarvel_cli::Input;

// ---- writers and the reference decoder, all zlib --------------------------------

struct HeaderFields {
  std::string name, comment, extra;
  bool hcrc = false;
};

// One gzip member of text, with the header fields asked for.
std::string gzip_member(const std::string &text, int level = 6, const HeaderFields *fields = nullptr) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  gz_header head{};
  std::string name, comment, extra;
  if (fields != nullptr) {
    name = fields->name;
    comment = fields->comment;
    extra = fields->extra;
    head.name = name.empty() ? Z_NULL : reinterpret_cast<Bytef *>(&name[0]);
    head.comment = comment.empty() ? Z_NULL : reinterpret_cast<Bytef *>(&comment[0]);
    head.extra = extra.empty() ? Z_NULL : reinterpret_cast<Bytef *>(&extra[0]);
    head.extra_len = static_cast<uInt>(extra.size());
    head.hcrc = fields->hcrc ? 1 : 0;
    head.os = 3;
    EXPECT_EQ(deflateSetHeader(&zs, &head), Z_OK);
  }
  std::string out(deflateBound(&zs, text.size()) + 1024, '\0');
  zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef *>(&out[0]);
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

void put16(std::string &s, unsigned v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string &s, std::uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}

// One BGZF block of text (at most 64 KiB), as bgzip writes it.
std::string bgzf_block(const std::string &text) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string data(deflateBound(&zs, text.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef *>(&data[0]);
  zs.avail_out = static_cast<uInt>(data.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  data.resize(zs.total_out);
  deflateEnd(&zs);
  std::string b = std::string("\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0BC\x02\0", 16);
  put16(b, static_cast<unsigned>(18 + data.size() + 8 - 1));
  b += data;
  put32(b, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(text.data()),
                                            static_cast<uInt>(text.size()))));
  put32(b, static_cast<std::uint32_t>(text.size()));
  return b;
}

// bgzip's end-of-file marker: an empty block.
const std::string kBgzfEof("\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0BC\x02\0\x1b\0\x03\0\0\0\0\0\0\0\0\0", 28);

// BGZF of the pieces, one block each.
std::string bgzf(const std::vector<std::string> &pieces, bool eof = true) {
  std::string out;
  for (const std::string &p : pieces) out += bgzf_block(p);
  if (eof) out += kBgzfEof;
  return out;
}

// zlib's decoding of a stream of gzip members, as the reference: empty
// unless the whole stream decodes.
bool zlib_decode(const std::string &bytes, std::string &out) {
  out.clear();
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

// Text of n bytes: lines of numbers (compressible) or random bytes.
std::string text_of(std::size_t n, unsigned seed, bool random_bytes = false) {
  std::mt19937 gen(seed);
  std::string s;
  s.reserve(n + 16);
  while (s.size() < n) {
    if (random_bytes) {
      s += static_cast<char>(gen() & 0xff);
    } else {
      s += std::to_string(gen() % 1000000) + "\n";
    }
  }
  s.resize(n);
  return s;
}

// ---- reading ----------------------------------------------------------------------------

struct Outcome {
  bool ok = false;
  std::string bytes;  // given out before the end or the error
  std::string error;
};

Outcome read_all(Input &in, std::size_t cap) {
  Outcome r;
  std::vector<char> buf(cap);
  for (;;) {
    std::size_t got = 0;
    if (!in.read(buf.data(), cap, got, r.error)) return r;
    if (got > cap) {
      r.error = "more than cap";
      return r;
    }
    if (got == 0) break;
    r.bytes.append(buf.data(), got);
  }
  r.ok = true;
  return r;
}

Outcome read_memory(const std::string &bytes, std::size_t cap, unsigned threads) {
  Input in(threads);
  in.open_memory(bytes, "x.gz");
  return read_all(in, cap);
}

const std::size_t kCaps[] = {1, 7, 4096, std::size_t(1) << 20};
const unsigned kThreads[] = {1, 4};

// A file in a temporary folder of the test's own, removed with it.
class TempDir {
 public:
  TempDir() {
    std::string name = (std::filesystem::temp_directory_path() / "tarvel-input-XXXXXX").string();
    if (mkdtemp(&name[0]) == nullptr) throw std::runtime_error("cannot make a temporary folder in " + name);
    path_ = name;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string &name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Runs a shell command; true when it exits with 0.
bool run(const std::string &command) {
  const int status = std::system(command.c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ---- the same bytes as zlib ---------------------------------------------------------------

TEST(Input, EveryPathGivesZlibsBytes) {
  HeaderFields all{"values.txt", "a comment", std::string("XY\x03\0abc", 7), true};
  HeaderFields extra_only{"", "", std::string("ZZ\x02\0hi", 6), false};
  const std::string numbers = text_of(300000, 1);
  const std::string noise = text_of(70000, 2, true);
  // BC sizes that cannot be those of the blocks: the size is only an extra
  // field to gzip, and these are read as gzip.
  const std::string two = bgzf({numbers.substr(0, 30000), numbers.substr(30000, 30000)});
  std::string small_first = two, small_second = two;
  small_first[16] = 10;
  small_first[17] = 0;
  const std::size_t second = bgzf_block(numbers.substr(0, 30000)).size();
  small_second[second + 16] = 3;
  small_second[second + 17] = 0;
  std::vector<std::string> many;
  for (int i = 0; i < 150; ++i) many.push_back(text_of(static_cast<std::size_t>(i * 37 % 1500), 100 + i));
  const struct {
    const char *what;
    std::string bytes;
    bool gzip, bgzf;
  } cases[] = {
      {"plain text", "p\n0.5\n", false, false},
      {"one byte 1f, not gzip", "\x1f", false, false},
      {"empty", "", false, false},
      {"one member", gzip_member(numbers), true, false},
      {"one member, stored (level 0)", gzip_member(noise, 0), true, false},
      {"several members",
       gzip_member("p\n0.1\n") + gzip_member(numbers, 1) + gzip_member(noise, 9) + gzip_member("0.2\n"), true,
       false},
      {"members of odd sizes",
       gzip_member("x") + gzip_member(text_of(65535, 3)) + gzip_member(text_of(65536, 4)) +
           gzip_member(text_of(65537, 5)) + gzip_member(text_of(1, 6)),
       true, false},
      {"an empty member", gzip_member(""), true, false},
      {"empty members among others", gzip_member("") + gzip_member("a\n") + gzip_member("") + gzip_member(""), true,
       false},
      {"name, comment, extra field and header CRC", gzip_member(numbers, 6, &all) + gzip_member("z\n", 6, &all), true,
       false},
      {"an extra field without BC", gzip_member(numbers, 6, &extra_only), true, false},
      {"BGZF with its end marker", bgzf({numbers.substr(0, 65280), numbers.substr(65280, 65280), "tail\n"}), true,
       true},
      {"BGZF without the end marker", bgzf({numbers.substr(0, 65280), "tail\n"}, false), true, true},
      {"BGZF, blocks of odd sizes",
       bgzf({"a", "", std::string(65536, '0'), noise.substr(0, 65280), text_of(3001, 7), ""}), true, true},
      {"BGZF, the end marker alone", kBgzfEof, true, true},
      {"BGZF, more blocks than the window", bgzf(many), true, true},
      {"BGZF, then a plain member", bgzf({numbers.substr(0, 40000)}) + gzip_member(numbers) + gzip_member("q\n"), true,
       true},
      {"BGZF, the first block's size below its header", small_first, true, false},
      {"BGZF, a later block's size below its header", small_second, true, true},
      {"a plain member, then BGZF", gzip_member("p\n") + bgzf({numbers.substr(0, 40000), "r\n"}), true, false},
  };
  for (const auto &c : cases) {
    std::string expected;
    if (c.gzip) {
      ASSERT_TRUE(zlib_decode(c.bytes, expected)) << c.what;
    } else {
      expected = c.bytes;
    }
    for (unsigned threads : kThreads) {
      for (std::size_t cap : kCaps) {
        if (cap == 1 && expected.size() > 400000) continue;  // a byte at a time: the small cases say enough
        Input in(threads);
        in.open_memory(c.bytes, "x.gz");
        const Outcome r = read_all(in, cap);
        EXPECT_TRUE(r.ok) << c.what << ", cap " << cap << ", " << threads << " threads: " << r.error;
        EXPECT_TRUE(r.bytes == expected) << c.what << ", cap " << cap << ", " << threads << " threads: "
                                         << r.bytes.size() << " bytes for " << expected.size();
        EXPECT_EQ(in.gzip(), c.gzip) << c.what;
        EXPECT_EQ(in.bgzf(), c.bgzf) << c.what;
        EXPECT_EQ(in.raw_bytes(), c.bytes.size()) << c.what;
      }
    }
  }
}

// Files written by the real tools, read from disk: gzip (which stores the
// file's name in the header), gzip -1 of concatenated files, and bgzip.
TEST(Input, FilesOfTheRealTools) {
  TempDir dir;
  const std::string text = text_of(1500000, 11);
  tarvel_test::write_file(dir.file("p.txt"), text);
  tarvel_test::write_file(dir.file("q.txt"), text.substr(0, 1000));
  const std::string q = "'" + dir.file("q.txt") + "'", p = "'" + dir.file("p.txt") + "'";
  ASSERT_TRUE(run("gzip -k -f " + p)) << "gzip is needed";
  ASSERT_TRUE(run("(gzip -1 -c " + q + " && gzip -9 -c " + p + ") > '" + dir.file("pq.gz") + "'"));
  ASSERT_TRUE(run("bgzip -c " + p + " > '" + dir.file("p.bgz") + "'")) << "bgzip is needed (Debian: tabix)";
  ASSERT_TRUE(run("bgzip -c " + q + " > '" + dir.file("q.bgz") + "'"));
  ASSERT_TRUE(run("cat '" + dir.file("p.bgz") + "' '" + dir.file("q.bgz") + "' > '" + dir.file("pq.bgz") + "'"));
  const struct {
    const char *file;
    std::string expected;
    bool bgzf;
  } cases[] = {
      {"p.txt.gz", text, false},
      {"pq.gz", text.substr(0, 1000) + text, false},
      {"p.bgz", text, true},
      {"pq.bgz", text + text.substr(0, 1000), true},
  };
  for (const auto &c : cases) {
    const std::string bytes = tarvel_test::read_file(dir.file(c.file));
    std::string reference;
    ASSERT_TRUE(zlib_decode(bytes, reference)) << c.file;
    ASSERT_TRUE(reference == c.expected) << c.file;
    for (unsigned threads : kThreads) {
      for (std::size_t cap : {std::size_t(4093), std::size_t(1) << 20}) {
        Input in(threads);
        std::string error;
        ASSERT_TRUE(in.open_file(dir.file(c.file), c.file, error)) << error;
        const Outcome r = read_all(in, cap);
        EXPECT_TRUE(r.ok) << c.file << ": " << r.error;
        EXPECT_TRUE(r.bytes == c.expected) << c.file << ", cap " << cap << ", " << threads << " threads";
        EXPECT_TRUE(in.gzip()) << c.file;
        EXPECT_EQ(in.bgzf(), c.bgzf) << c.file;
        EXPECT_EQ(in.raw_bytes(), bytes.size()) << c.file;
      }
    }
  }
}

// ---- refusals ------------------------------------------------------------------------------

// A copy of s with byte i (from the end when negative) xor-ed with x.
std::string flip(std::string s, long i, unsigned char x) {
  const std::size_t at = i < 0 ? s.size() - static_cast<std::size_t>(-i) : static_cast<std::size_t>(i);
  s[at] = static_cast<char>(static_cast<unsigned char>(s[at]) ^ x);
  return s;
}

TEST(Input, BrokenStreamsAreNamed) {
  const std::string text = text_of(200000, 21);
  const std::string member = gzip_member(text);
  const std::string blocks = bgzf({text.substr(0, 65280), text.substr(65280, 65280), text.substr(130560)});
  const std::string first = bgzf_block(text.substr(0, 65280));
  std::string long_block = bgzf({text.substr(0, 1000)}, false);  // ISIZE over 64 KiB
  long_block[long_block.size() - 2] = 1;
  std::string bad_method = member;
  bad_method[2] = 7;
  std::string bad_flags = member;
  bad_flags[3] = static_cast<char>(0x20);
  std::string junk_in_block = bgzf_block("abc\n");  // a byte between the deflate data and the trailer
  junk_in_block.insert(junk_in_block.size() - 8, 1, '\0');
  junk_in_block[16] = static_cast<char>(junk_in_block[16] + 1);
  const std::string trunc = "x.gz: truncated gzip stream";
  const std::string corrupt = "x.gz: corrupt gzip stream";
  const std::string after = "x.gz: data after the end of the gzip stream";
  const struct {
    const char *what;
    std::string bytes;
    std::string message;  // the whole message, or its start when it ends in "stream"
  } cases[] = {
      {"gzip: the magic alone", member.substr(0, 2), trunc},
      {"gzip: the header alone", member.substr(0, 10), trunc},
      {"gzip: cut in the deflate data", member.substr(0, member.size() / 2), trunc},
      {"gzip: cut before the trailer's last byte", member.substr(0, member.size() - 1), trunc},
      {"gzip: a second member cut short", member + member.substr(0, 30), trunc},
      {"gzip: a lone 1f after a member", member + "\x1f", trunc},
      {"gzip: corrupt deflate data", flip(member, 12, 0x5a), corrupt},
      {"gzip: wrong CRC-32", flip(member, -8, 0x01), corrupt + ": incorrect data check"},
      {"gzip: wrong length", flip(member, -4, 0x01), corrupt},
      {"gzip: unknown method", bad_method, corrupt + ": unknown compression method"},
      {"gzip: reserved flag", bad_flags, corrupt + ": unknown header flags set"},
      {"gzip: text after the member", member + "trailing", after},
      {"gzip: zeros after the member", member + std::string(4, '\0'), after},
      {"BGZF: cut in a block", blocks.substr(0, first.size() + 100), trunc},
      {"BGZF: cut in a header", blocks.substr(0, first.size() + 14), trunc},
      {"BGZF: cut before the last block's last byte", blocks.substr(0, blocks.size() - kBgzfEof.size() - 1), trunc},
      {"BGZF: corrupt deflate data", flip(blocks, first.size() + 30, 0x5a), corrupt},
      {"BGZF: wrong CRC-32", flip(blocks, static_cast<long>(first.size()) - 8, 0x01), corrupt + ": incorrect data check"},
      {"BGZF: wrong length", flip(blocks, static_cast<long>(first.size()) - 4, 0x01), corrupt},
      {"BGZF: wrong length, over 64 KiB", long_block, corrupt},
      {"BGZF: a byte past the deflate data", junk_in_block + kBgzfEof, corrupt},
      {"BGZF: text after the end marker", blocks + "trailing", after},
      {"BGZF: a lone 1f after the end marker", blocks + "\x1f", trunc},
  };
  for (const auto &c : cases) {
    std::string reference;
    EXPECT_FALSE(zlib_decode(c.bytes, reference)) << c.what << ": zlib reads it";
    std::string first_bytes;  // given out before the error on the first reading
    bool first = true;
    for (unsigned threads : kThreads) {
      for (std::size_t cap : {std::size_t(1), std::size_t(4096), std::size_t(1) << 20}) {
        Input in(threads);
        in.open_memory(c.bytes, "x.gz");
        const Outcome r = read_all(in, cap);
        const std::string where = std::string(c.what) + ", cap " + std::to_string(cap) + ", " +
                                  std::to_string(threads) + " threads";
        EXPECT_FALSE(r.ok) << where;
        if (c.message.size() >= 6 && c.message.compare(c.message.size() - 6, 6, "stream") == 0 && c.message != trunc &&
            c.message != after) {
          EXPECT_EQ(r.error.compare(0, c.message.size(), c.message), 0) << where << ": " << r.error;
        } else {
          EXPECT_EQ(r.error, c.message) << where;
        }
        // What came before the error is the start of the text, the same
        // bytes for every thread count and cap, and the error stays.
        EXPECT_EQ(text.compare(0, r.bytes.size(), r.bytes), 0) << where;
        if (first) first_bytes = r.bytes;
        first = false;
        EXPECT_TRUE(r.bytes == first_bytes) << where << ": " << r.bytes.size() << " bytes for " << first_bytes.size();
        std::vector<char> buf(16);
        std::size_t got = 1;
        std::string again;
        EXPECT_FALSE(in.read(buf.data(), buf.size(), got, again)) << where;
        EXPECT_EQ(got, 0u) << where;
        EXPECT_EQ(again, r.error) << where;
      }
    }
  }
}

// A BGZF block is checked whole before any of its bytes go out, so that the
// bytes before an error are those of the blocks before it, whatever the
// threads and the caps.
TEST(Input, BgzfGivesTheBlocksBeforeAnError) {
  std::vector<std::string> pieces;
  std::string good;
  for (int i = 0; i < 40; ++i) {
    pieces.push_back(text_of(20000 + static_cast<std::size_t>(i) * 101, 300 + i));
    if (i < 25) good += pieces.back();
  }
  std::string bytes = bgzf(pieces);
  std::size_t at = 0;  // the start of block 25
  for (int i = 0; i < 25; ++i) at += bgzf_block(pieces[static_cast<std::size_t>(i)]).size();
  const std::string block = bgzf_block(pieces[25]);
  const std::string bad_crc = flip(bytes, static_cast<long>(at + block.size()) - 8, 0x80);
  const std::string cut = bytes.substr(0, at + block.size() / 2);
  for (const std::string *b : {&bad_crc, &cut}) {
    for (unsigned threads : kThreads) {
      for (std::size_t cap : {std::size_t(1000), std::size_t(1) << 20}) {
        const Outcome r = read_memory(*b, cap, threads);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, b == &cut ? "x.gz: truncated gzip stream" : "x.gz: corrupt gzip stream: incorrect data check");
        EXPECT_TRUE(r.bytes == good) << threads << " threads, cap " << cap << ": " << r.bytes.size() << " bytes for "
                                     << good.size();
      }
    }
  }
}

// Plain gzip is inflated in chunks of a megabyte from the stream's start:
// the bytes before an error are the whole chunks before it.
TEST(Input, GzipGivesTheChunksBeforeAnError) {
  const std::size_t chunk = std::size_t(1) << 20;
  const std::string text = text_of(3 * chunk + 12345, 41);
  const std::string member = gzip_member(text);
  const std::string cut = member.substr(0, member.size() - 100);  // in the fourth chunk
  const std::string bad_crc = flip(member, -8, 0x10);             // met at the end of the fourth
  const std::string after_bgzf = bgzf({"a\n", "b\n"}, false) + cut;  // chunks counted from the plain member
  const struct {
    const std::string *bytes;
    std::string expected;
    const char *message;
  } cases[] = {
      {&cut, text.substr(0, 3 * chunk), "x.gz: truncated gzip stream"},
      {&bad_crc, text.substr(0, 3 * chunk), "x.gz: corrupt gzip stream: incorrect data check"},
      {&after_bgzf, "a\nb\n" + text.substr(0, 3 * chunk), "x.gz: truncated gzip stream"},
  };
  for (const auto &c : cases) {
    for (unsigned threads : kThreads) {
      for (std::size_t cap : {std::size_t(999), chunk, 3 * chunk}) {
        const Outcome r = read_memory(*c.bytes, cap, threads);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.message);
        EXPECT_TRUE(r.bytes == c.expected) << threads << " threads, cap " << cap << ": " << r.bytes.size()
                                           << " bytes for " << c.expected.size();
      }
    }
  }
}

// An Input dropped in the middle of a stream stops its threads: BGZF
// workers, and the thread inflating gzip ahead (from memory and from a file).
TEST(Input, DroppedInTheMiddle) {
  std::vector<std::string> pieces;
  for (int i = 0; i < 40; ++i) pieces.push_back(text_of(30000, 500 + i));
  std::string text;
  for (const std::string &p : pieces) text += p;
  const std::string blocks = bgzf(pieces);
  const std::string member = gzip_member(text + text + text + text + text + text, 1);
  TempDir dir;
  tarvel_test::write_file(dir.file("x.gz"), member);
  for (const std::string *bytes : {&blocks, &member, static_cast<const std::string *>(nullptr)}) {
    for (unsigned threads : {2u, 8u}) {
      Input in(threads);
      std::string error;
      if (bytes != nullptr) {
        in.open_memory(*bytes, "x.gz");
      } else {
        ASSERT_TRUE(in.open_file(dir.file("x.gz"), "x.gz", error)) << error;
      }
      std::vector<char> buf(100);
      std::size_t got = 0;
      ASSERT_TRUE(in.read(buf.data(), buf.size(), got, error)) << error;
      EXPECT_EQ(std::string(buf.data(), got), pieces[0].substr(0, 100));
    }
  }
}

// Standard input and a file that cannot be opened.
TEST(Input, Files) {
  Input in;
  std::string error;
  EXPECT_FALSE(in.open_file("/nonexistent/x.gz", "x.gz", error));
  EXPECT_EQ(error.rfind("x.gz: cannot open: ", 0), 0u) << error;
}

}  // namespace
