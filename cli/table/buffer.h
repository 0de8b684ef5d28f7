// buffer.h - the decoded input of the table reader, a chunk at a time.
#ifndef TARVEL_CLI_TABLE_BUFFER_H
#define TARVEL_CLI_TABLE_BUFFER_H

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "input.h"
#include "table.h"
#include "table/text.h"

namespace tarvel_cli {
namespace reading {

// The decoded input in a buffer that holds one chunk past the current
// position, and more when a record needs it.
class Buffer {
 public:
  Buffer(Input &in, std::string *keep, const Progress *progress, int copy_to = -1)
      : in_(in), keep_(keep), progress_(progress), copy_to_(copy_to) {}

  const char *begin() const { return data_.get(); }
  const char *pos() const { return data_.get() + pos_; }
  const char *end() const { return data_.get() + end_; }
  bool eof() const { return eof_; }
  void advance_to(const char *p) { pos_ = static_cast<std::size_t>(p - data_.get()); }
  std::size_t available() const { return end_ - pos_; }

  // Reads one more chunk after the bytes from pos() on (moved to the front
  // first); false on a read error.  At the end of the input sets eof().
  bool more(std::string &error) {
    if (eof_) return true;
    if (pos_ > 0 && end_ > pos_) std::memmove(data_.get(), data_.get() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
    // A record (or plain-number field) still open after kMaxRecord bytes
    // is refused at the next read, whatever room the buffer has, so that
    // the limit is the same for every way of reading.
    if (end_ > kMaxRecord) {
      error = "record too long";
      return false;
    }
    if (capacity_ - end_ < kChunk) {
      std::size_t capacity = capacity_ == 0 ? kChunk + (kChunk >> 2) : capacity_ * 2;
      // 16 bytes of padding past the capacity for the scans' wide loads;
      // value-initialised so that every byte they read is determinate.
      std::unique_ptr<char[]> grown(new char[capacity + kPadding]());
      if (end_ > 0) std::memcpy(grown.get(), data_.get(), end_);
      data_ = std::move(grown);
      capacity_ = capacity;
    }
    std::size_t got = 0;
    if (!in_.read(data_.get() + end_, kChunk, got, error)) return false;
    if (got == 0) {
      eof_ = true;
    } else {
      if (keep_ != nullptr) keep_->append(data_.get() + end_, got);
      if (copy_to_ >= 0 && !write_all(copy_to_, data_.get() + end_, got)) {
        error = "<stdin>: cannot write its copy to the temporary folder: " + system_message(errno);
        return false;
      }
      if (first_) {
        first_ = false;
        // A UTF-8 byte order mark is not part of the first line.
        if (got >= 3 && std::memcmp(data_.get(), "\xEF\xBB\xBF", 3) == 0) pos_ = 3;
      }
      end_ += got;
    }
    if (progress_ != nullptr && *progress_) (*progress_)(in_.raw_bytes(), rows_);
    return true;
  }

  // Reads up to cap more bytes of the input into dst (got == 0 at its
  // end), kept and copied as more() keeps and copies them; for the reader
  // that cuts the input into chunks once more() has read the first bytes.
  bool read_more(char *dst, std::size_t cap, std::size_t &got, std::string &error) {
    got = 0;
    if (eof_) return true;
    if (!in_.read(dst, cap, got, error)) return false;
    if (got == 0) {
      eof_ = true;
      return true;
    }
    if (keep_ != nullptr) keep_->append(dst, got);
    if (copy_to_ >= 0 && !write_all(copy_to_, dst, got)) {
      error = "<stdin>: cannot write its copy to the temporary folder: " + system_message(errno);
      return false;
    }
    return true;
  }

  Input &input() { return in_; }
  const Progress *progress() const { return progress_; }

  // Reads until at least n bytes follow pos() or the input ends.
  bool fill(std::size_t n, std::string &error) {
    while (!eof_ && available() < n)
      if (!more(error)) return false;
    return true;
  }

  std::uint64_t rows_ = 0;  // for the progress report

 private:
  static bool write_all(int fd, const char *p, std::size_t n) {
    while (n > 0) {
      const ssize_t w = write(fd, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }

  Input &in_;
  std::string *keep_;
  const Progress *progress_;
  int copy_to_;
  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0, pos_ = 0, end_ = 0;
  bool eof_ = false;
  bool first_ = true;
};

}  // namespace reading
}  // namespace tarvel_cli

#endif
