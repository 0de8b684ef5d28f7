// input.h - the decoded bytes of a file, standard input or text in memory,
// as the table reader takes them.
#ifndef TARVEL_CLI_INPUT_H
#define TARVEL_CLI_INPUT_H

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <system_error>

namespace tarvel_cli {

// The bytes of a file, standard input or text in memory, inflated when they
// start with gzip's magic bytes (1f 8b).  Concatenated gzip members are read
// one after the other, as gzip -d does; anything else after a member, a
// stream that ends inside a member and a corrupt stream are errors.
class Input {
 public:
  Input() = default;
  Input(const Input &) = delete;
  Input &operator=(const Input &) = delete;
  ~Input() {
    if (inflating_) inflateEnd(&zs_);
    if (file_ != nullptr && owned_) std::fclose(file_);
  }

  bool open_file(const std::string &path, const std::string &source, std::string &error, int read_from = -1) {
    source_ = source;
    if (path == "-" && read_from >= 0) {
      const int fd = lseek(read_from, 0, SEEK_SET) == 0 ? dup(read_from) : -1;
      file_ = fd >= 0 ? fdopen(fd, "rb") : nullptr;
      if (file_ == nullptr) {
        error = source + ": cannot read the copy of standard input: " + std::generic_category().message(errno);
        if (fd >= 0) close(fd);
        return false;
      }
      owned_ = true;
      return true;
    }
    if (path == "-") {
      file_ = stdin;
      owned_ = false;
      return true;
    }
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) {
      error = source + ": cannot open: " + std::generic_category().message(errno);
      return false;
    }
    owned_ = true;
    return true;
  }

  void open_memory(std::string_view text, const std::string &source) {
    source_ = source;
    memory_ = text;
    in_memory_ = true;
  }

  // Up to cap decoded bytes into dst; got == 0 at the end of the input.
  bool read(char *dst, std::size_t cap, std::size_t &got, std::string &error) {
    got = 0;
    if (!decided_ && !decide(error)) return false;
    if (!gzip_) {
      // The bytes looked at for the magic come first.
      if (held_ < held_size_) {
        const std::size_t n = std::min(cap, held_size_ - held_);
        std::memcpy(dst, zin_.get() + held_, n);
        held_ += n;
        got = n;
        return true;
      }
      return read_raw(dst, cap, got, error);
    }
    return inflate_into(dst, cap, got, error);
  }

  std::uint64_t raw_bytes() const { return raw_bytes_; }
  // Whether the input was gzip (known once the first read is done).
  bool gzip() const { return gzip_; }

 private:
  static constexpr std::size_t kInChunk = std::size_t(256) << 10;

  bool read_raw(char *dst, std::size_t cap, std::size_t &got, std::string &error) {
    got = 0;
    if (in_memory_) {
      got = std::min(cap, memory_.size() - memory_pos_);
      std::memcpy(dst, memory_.data() + memory_pos_, got);
      memory_pos_ += got;
    } else if (file_ != nullptr) {
      got = std::fread(dst, 1, cap, file_);
      if (got < cap && std::ferror(file_)) {
        error = source_ + ": cannot read: " + std::generic_category().message(errno);
        return false;
      }
    }
    raw_bytes_ += got;
    return true;
  }

  // Reads the first bytes and looks for the gzip magic.
  bool decide(std::string &error) {
    decided_ = true;
    zin_.reset(new char[kInChunk]);
    held_size_ = 0;
    while (held_size_ < 2) {
      std::size_t got = 0;
      if (!read_raw(zin_.get() + held_size_, kInChunk - held_size_, got, error)) return false;
      if (got == 0) break;
      held_size_ += got;
    }
    gzip_ = held_size_ >= 2 && static_cast<unsigned char>(zin_[0]) == 0x1f &&
            static_cast<unsigned char>(zin_[1]) == 0x8b;
    if (gzip_) {
      std::memset(&zs_, 0, sizeof zs_);
      if (inflateInit2(&zs_, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
      inflating_ = true;
      zs_.next_in = reinterpret_cast<Bytef *>(zin_.get());
      zs_.avail_in = static_cast<uInt>(held_size_);
    }
    return true;
  }

  bool refill_compressed(std::string &error) {
    std::size_t got = 0;
    if (!read_raw(zin_.get(), kInChunk, got, error)) return false;
    zs_.next_in = reinterpret_cast<Bytef *>(zin_.get());
    zs_.avail_in = static_cast<uInt>(got);
    if (got == 0) raw_end_ = true;
    return true;
  }

  bool inflate_into(char *dst, std::size_t cap, std::size_t &got, std::string &error) {
    got = 0;
    if (stream_done_) return true;
    zs_.next_out = reinterpret_cast<Bytef *>(dst);
    zs_.avail_out = static_cast<uInt>(std::min<std::size_t>(cap, 1u << 30));
    while (zs_.avail_out > 0) {
      if (between_members_) {
        // After the end of a member: the end of the input, or another
        // member's magic bytes.
        if (zs_.avail_in == 0 && !raw_end_ && !refill_compressed(error)) return false;
        if (zs_.avail_in == 0) {
          stream_done_ = true;
          break;
        }
        if (zs_.next_in[0] != 0x1f || (zs_.avail_in >= 2 && zs_.next_in[1] != 0x8b)) {
          error = source_ + ": data after the end of the gzip stream";
          return false;
        }
        between_members_ = false;
        if (inflateReset(&zs_) != Z_OK) {
          error = source_ + ": corrupt gzip stream";
          return false;
        }
      }
      if (zs_.avail_in == 0 && !raw_end_ && !refill_compressed(error)) return false;
      const uInt before_in = zs_.avail_in, before_out = zs_.avail_out;
      const int ret = inflate(&zs_, Z_NO_FLUSH);
      if (ret == Z_STREAM_END) {
        between_members_ = true;
        continue;
      }
      if (ret == Z_MEM_ERROR) throw std::bad_alloc();
      if (ret == Z_DATA_ERROR || ret == Z_NEED_DICT || ret == Z_STREAM_ERROR) {
        error = source_ + ": corrupt gzip stream" + (zs_.msg != nullptr ? std::string(": ") + zs_.msg : "");
        return false;
      }
      const bool progress = zs_.avail_in != before_in || zs_.avail_out != before_out;
      if (!progress && zs_.avail_in == 0 && raw_end_) {
        error = source_ + ": truncated gzip stream";
        return false;
      }
    }
    got = std::min<std::size_t>(cap, 1u << 30) - zs_.avail_out;
    return true;
  }

  std::string source_;
  std::FILE *file_ = nullptr;
  bool owned_ = false;
  bool in_memory_ = false;
  std::string_view memory_;
  std::size_t memory_pos_ = 0;
  std::uint64_t raw_bytes_ = 0;

  bool decided_ = false;
  bool gzip_ = false;
  std::unique_ptr<char[]> zin_;  // the first bytes, then compressed input
  std::size_t held_ = 0, held_size_ = 0;
  z_stream zs_{};
  bool inflating_ = false;
  bool raw_end_ = false;
  bool between_members_ = false;
  bool stream_done_ = false;
};


}  // namespace tarvel_cli

#endif
