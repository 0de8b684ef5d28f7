// input.h - the decoded bytes of a file, standard input or text in memory,
// as the table reader takes them.
#ifndef TARVEL_CLI_INPUT_H
#define TARVEL_CLI_INPUT_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace tarvel_cli {

// The bytes of a file, standard input or text in memory, inflated when they
// start with gzip's magic bytes (1f 8b).  Concatenated gzip members are read
// one after the other, as gzip -d does; anything else after a member, a
// stream that ends inside a member and a corrupt stream are errors:
//   SOURCE: data after the end of the gzip stream
//   SOURCE: truncated gzip stream
//   SOURCE: corrupt gzip stream[: what was wrong]
// Every member's CRC-32 and length are checked.
//
// A stream whose first member is a BGZF block (bgzip's format: members of at
// most 64 KiB, each giving its own size in a "BC" extra subfield) is read a
// window of blocks ahead and the blocks inflated on several threads at once
// (set_threads); their bytes come out of read() in input order, each block
// checked before any of its bytes are given out.  A member after the first
// that is not a BGZF block is read like any gzip.  Other gzip is inflated in
// chunks of a megabyte, on a regular file a few chunks ahead on a thread of
// its own.  Either way the bytes read() gives out before an error and the
// error are the same for every number of threads and every cap.
//
// One Input is used by one thread at a time; the threads it starts inflate
// (and read ahead a file) and are joined by the destructor.
class Input {
 public:
  Input();
  // threads as for set_threads.
  explicit Input(unsigned threads);
  Input(const Input &) = delete;
  Input &operator=(const Input &) = delete;
  ~Input();

  // Opens path ("-": standard input, or with read_from >= 0 the copy of
  // standard input in that descriptor, read from its start).  source names
  // the input in messages.
  bool open_file(const std::string &path, const std::string &source, std::string &error, int read_from = -1);
  // Reads text, which must outlive the Input.
  void open_memory(std::string_view text, const std::string &source);

  // The threads that may inflate at once, the calling thread among them;
  // 0 (the default) means the cores available (default_threads() of pool.h)
  // and 1 inflates everything on the calling thread.  Takes effect at the
  // first read.
  void set_threads(unsigned threads) { threads_ = threads; }

  // Up to cap decoded bytes into dst; got == 0 at the end of the input.
  // After an error every later call fails with the same message.
  bool read(char *dst, std::size_t cap, std::size_t &got, std::string &error);

  // The bytes read from the file or memory so far (compressed ones for gzip;
  // for BGZF they run ahead of what read() has given out by the window).
  std::uint64_t raw_bytes() const { return raw_bytes_.load(std::memory_order_relaxed); }
  // Whether the input was gzip (known once the first read is done).
  bool gzip() const { return gzip_; }
  // Whether its first member was a BGZF block (known once the first read is
  // done).
  bool bgzf() const { return bgzf_; }

  class Decoder;  // gzip and BGZF decoding, in input.cpp

 private:
  bool decide(std::string &error);
  bool regular_file() const;  // memory too: reads that never wait
  bool read_raw(char *dst, std::size_t cap, std::size_t &got, std::string &error);

  std::string source_;
  std::FILE *file_ = nullptr;
  bool owned_ = false;
  bool in_memory_ = false;
  std::string_view memory_;
  std::size_t memory_pos_ = 0;
  std::atomic<std::uint64_t> raw_bytes_{0};  // counted on the thread that reads ahead, if any
  unsigned threads_ = 0;

  bool decided_ = false;
  bool gzip_ = false;
  bool bgzf_ = false;
  std::string failed_;  // the error that ended the input, given again
  // The first bytes, held for the plain path until read() gives them out.
  std::unique_ptr<char[]> held_;
  std::size_t held_pos_ = 0, held_size_ = 0;
  std::unique_ptr<Decoder> decoder_;
};

}  // namespace tarvel_cli

#endif
