// input.cpp - reading a file, standard input or text in memory, and
// inflating gzip (ISA-L's igzip, streaming) and BGZF (ISA-L's one-shot
// inflate, block by block on several threads).
#include "input.h"

#include <isa-l/igzip_lib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "pool.h"

namespace tarvel_cli {

namespace {

// Compressed bytes held at once: enough for a whole BGZF block (at most
// 64 KiB) wherever the previous one ended.
constexpr std::size_t kInBuffer = std::size_t(1) << 20;
// The first read of an input, for its first bytes.
constexpr std::size_t kFirstRead = std::size_t(256) << 10;
// A BGZF block is at most this long, compressed or inflated.
constexpr std::size_t kMaxBlock = std::size_t(1) << 16;
// The blocks in flight per thread, and at most in all: enough to keep the
// threads busy while the caller takes the bytes of the block in front.
constexpr std::size_t kBlocksPerThread = 4;
constexpr std::size_t kMaxWindow = 128;
constexpr unsigned kMaxThreads = 32;
// A gzip stream is inflated in chunks of this many bytes, kAhead of them
// at most ahead of the caller.
constexpr std::size_t kChunk = std::size_t(1) << 20;
constexpr std::size_t kAhead = 4;

std::uint32_t le16(const unsigned char *p) { return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8; }
std::uint32_t le32(const unsigned char *p) { return le16(p) | le16(p + 2) << 16; }

// What went wrong in a stream or a block, in zlib's words where it has them.
std::string isal_detail(int code) {
  switch (code) {
    case ISAL_INVALID_BLOCK: return "invalid block";
    case ISAL_INVALID_SYMBOL: return "invalid code";
    case ISAL_INVALID_LOOKBACK: return "invalid distance too far back";
    case ISAL_INVALID_WRAPPER: return "incorrect header check";
    case ISAL_UNSUPPORTED_METHOD: return "unknown compression method";
    case ISAL_INCORRECT_CHECKSUM: return "incorrect data check";
    case ISAL_NEED_DICT: return "needs a preset dictionary";
    default: return "inflate error " + std::to_string(code);
  }
}

// The outcome of the gzip header at p (avail bytes of it held).
enum class Header {
  bgzf,       // a BGZF block of total bytes, all of which are held
  other,      // a gzip member that is not a BGZF block
  short_,     // the header, or the BGZF block it starts, goes past the bytes held
  bad_magic,  // not 1f 8b
  bad_method,
  bad_flags,
};

// Reads the member header at p.  A BGZF block has FLG = FEXTRA alone and a
// "BC" subfield of two bytes holding its total size less one (bgzip writes
// nothing else); members with a name, a comment or a header CRC are read as
// plain gzip.  So is a member whose BC size cannot be that of a block (less
// than its header and trailer, or more than 64 KiB inflated in the trailer
// it points to): the size is only an extra field to gzip, and the stream
// reads such a member as gzip -d would.
Header read_header(const unsigned char *p, std::size_t avail, std::size_t &total) {
  if (avail < 1 || p[0] != 0x1f || (avail >= 2 && p[1] != 0x8b)) return avail < 1 ? Header::short_ : Header::bad_magic;
  if (avail < 4) return Header::short_;
  if (p[2] != 8) return Header::bad_method;
  if ((p[3] & 0xe0) != 0) return Header::bad_flags;
  if (p[3] != 0x04) return Header::other;
  if (avail < 12) return Header::short_;
  const std::size_t xlen = le16(p + 10);
  if (avail < 12 + xlen) return Header::short_;
  std::size_t off = 12;
  const std::size_t end = 12 + xlen;
  while (off + 4 <= end) {
    const std::size_t slen = le16(p + off + 2);
    if (off + 4 + slen > end) return Header::other;
    if (p[off] == 'B' && p[off + 1] == 'C' && slen == 2) {
      total = std::size_t(le16(p + off + 4)) + 1;
      if (total < end + 8) return Header::other;
      if (avail < total) return Header::short_;
      if (le32(p + total - 4) > kMaxBlock) return Header::other;
      return Header::bgzf;
    }
    off += 4 + slen;
  }
  return Header::other;
}

}  // namespace

// The decoder of a gzip input: a buffer of compressed bytes, the streaming
// inflater and, for BGZF, a window of blocks inflated on worker threads.
class Input::Decoder {
 public:
  // Past a few dozen threads the caller, who copies every byte out, is the
  // bottleneck.
  Decoder(Input &in, unsigned threads) : in_(in), threads_(std::min(std::max(threads, 1u), kMaxThreads)) {}

  ~Decoder() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
    space_.notify_all();
    for (std::thread &t : workers_) t.join();
    if (producer_.joinable()) producer_.join();
  }

  // Takes the first bytes of the input and looks at its first member.
  bool start(const char *first, std::size_t n, std::string &error) {
    buf_.reset(new unsigned char[kInBuffer]);
    std::memcpy(buf_.get(), first, n);
    len_ = n;
    if (!ensure(kMaxBlock, error)) return false;
    std::size_t total = 0;
    if (read_header(buf_.get(), len_, total) != Header::bgzf) {
      start_stream();
      return true;
    }
    in_.bgzf_ = true;
    start_blocks();
    return true;
  }

  bool read(char *dst, std::size_t cap, std::size_t &got, std::string &error) {
    got = 0;
    if (streaming_) return stream(dst, cap, got, error);
    return blocks(dst, cap, got, error);
  }

 private:
  // ---- the compressed bytes --------------------------------------------------

  // At least n bytes held from pos_ on, or all that are left.
  bool ensure(std::size_t n, std::string &error) {
    while (len_ - pos_ < n && !raw_end_) {
      if (pos_ > 0) {
        std::memmove(buf_.get(), buf_.get() + pos_, len_ - pos_);
        len_ -= pos_;
        pos_ = 0;
      }
      std::size_t got = 0;
      if (!in_.read_raw(reinterpret_cast<char *>(buf_.get()) + len_, kInBuffer - len_, got, error)) return false;
      if (got == 0) raw_end_ = true;
      len_ += got;
    }
    return true;
  }

  std::string message(const char *what) const { return in_.source_ + ": " + what; }
  std::string corrupt(const std::string &detail) const {
    return in_.source_ + ": corrupt gzip stream" + (detail.empty() ? "" : ": " + detail);
  }

  // ---- plain gzip: one member after the other -------------------------------

  // The stream is inflated a chunk of kChunk bytes at a time, the chunks
  // counted from where the stream begins: a chunk in which an error is met
  // is given out of read() in no part, so that the bytes before an error do
  // not depend on the caps of the reads nor on the thread the chunks are
  // inflated on.  On a regular file with threads to spare, one thread
  // inflates the chunks a few ahead while the caller takes their bytes;
  // otherwise (standard input among others, whose reads could keep the
  // thread waiting after the caller has stopped) the caller inflates them
  // as it reads.
  void start_stream() {
    state_.reset(new inflate_state);
    streaming_ = true;
    between_members_ = true;
    if (threads_ > 1 && in_.regular_file()) {
      ring_.resize(kAhead);
      for (Chunk &c : ring_) c.data.reset(new char[kChunk]);
      try {
        producer_ = std::thread([this] { produce(); });
        return;
      } catch (...) {
        ring_.clear();  // no thread: the caller inflates
      }
    }
  }

  // The next chunk (fewer bytes only at the end of the stream).
  bool inflate_chunk(char *dst, std::size_t &got, std::string &error) {
    got = 0;
    if (stream_done_) return true;
    const std::size_t want = kChunk;
    std::size_t out = 0;
    while (out < want) {
      if (between_members_) {
        // After the end of a member: the end of the input, or another
        // member's magic bytes.
        if (!ensure(4, error)) return false;
        if (pos_ == len_) {
          stream_done_ = true;
          break;
        }
        std::size_t total = 0;
        const Header h = read_header(buf_.get() + pos_, len_ - pos_, total);
        if (h == Header::bad_magic) {
          error = message("data after the end of the gzip stream");
          return false;
        }
        // zlib's refusals, which igzip does not make.
        if (h == Header::bad_method || h == Header::bad_flags) {
          error = corrupt(h == Header::bad_method ? "unknown compression method" : "unknown header flags set");
          return false;
        }
        isal_inflate_init(state_.get());
        state_->crc_flag = ISAL_GZIP;
        between_members_ = false;
      }
      if (pos_ == len_ && !ensure(1, error)) return false;
      inflate_state &s = *state_;
      s.next_in = buf_.get() + pos_;
      s.avail_in = static_cast<std::uint32_t>(len_ - pos_);
      s.next_out = reinterpret_cast<std::uint8_t *>(dst + out);
      s.avail_out = static_cast<std::uint32_t>(want - out);
      const std::uint32_t in_before = s.avail_in, out_before = s.avail_out;
      const int ret = isal_inflate(&s);
      pos_ += in_before - s.avail_in;
      out += out_before - s.avail_out;
      if (ret != ISAL_DECOMP_OK) {
        error = corrupt(isal_detail(ret));
        return false;
      }
      if (s.block_state == ISAL_BLOCK_FINISH) {
        // igzip gives back the bytes past the trailer that it had taken into
        // its bit buffer (next_in points just past the member); were it to
        // keep some, the next member would be read from the wrong place.
        if (s.read_in_length != 0) {
          error = corrupt("the inflater kept bytes past the end of a member");
          return false;
        }
        between_members_ = true;
        continue;
      }
      const bool progress = s.avail_in != in_before || s.avail_out != out_before;
      if (!progress) {
        // igzip takes what it cannot decode yet into a buffer of its own, so
        // it stops short only at the end of the input; were it to leave a
        // few bytes, more are read behind them before it is called again.
        if (pos_ == len_ && raw_end_) {
          error = message("truncated gzip stream");
          return false;
        }
        if (raw_end_ || len_ - pos_ >= kInBuffer) {
          error = corrupt("the inflater stopped inside the input");
          return false;
        }
        if (!ensure(len_ - pos_ + 1, error)) return false;
      }
    }
    got = out;
    return true;
  }

  struct Chunk {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    bool failed = false;
    std::string error;
  };

  // The thread that inflates chunks ahead into the ring: one after the
  // other while a slot is free, up to the end of the stream or an error.
  void produce() {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        space_.wait(lock, [&] { return stop_ || made_ - used_ < ring_.size(); });
        if (stop_) return;
      }
      Chunk &c = ring_[made_ % ring_.size()];
      std::size_t n = 0;
      std::string why;
      const bool ok = inflate_chunk(c.data.get(), n, why);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        c.size = ok ? n : 0;
        c.failed = !ok;
        c.error = std::move(why);
        ++made_;
      }
      ready_.notify_one();
      if (!ok || n == 0) return;  // after the last bytes, an empty chunk says the end
    }
  }

  // The decoded bytes of the stream, from the chunk in hand on.
  bool stream(char *dst, std::size_t cap, std::size_t &got, std::string &error) {
    got = 0;
    while (got < cap) {
      if (chunk_pos_ < chunk_size_) {
        const std::size_t n = std::min(cap - got, chunk_size_ - chunk_pos_);
        std::memcpy(dst + got, chunk_data_ + chunk_pos_, n);
        chunk_pos_ += n;
        got += n;
        continue;
      }
      if (!ring_.empty()) {
        if (!next_made_chunk(error)) return got > 0 ? hold(error) : false;
        if (chunk_size_ == 0) break;
        continue;
      }
      if (stream_done_) break;
      std::size_t n = 0;
      if (cap - got >= kChunk) {
        // A whole chunk fits: straight into dst.
        if (!inflate_chunk(dst + got, n, error)) return got > 0 ? hold(error) : false;
        got += n;
      } else {
        if (own_chunk_ == nullptr) own_chunk_.reset(new char[kChunk]);
        if (!inflate_chunk(own_chunk_.get(), n, error)) return got > 0 ? hold(error) : false;
        chunk_data_ = own_chunk_.get();
        chunk_size_ = n;
        chunk_pos_ = 0;
      }
      if (n == 0) break;
    }
    return true;
  }

  // Gives back the chunk in hand (all its bytes taken) and waits for the
  // next one from the thread; chunk_size_ 0 at the end of the stream.
  bool next_made_chunk(std::string &error) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (chunk_data_ != nullptr) {
      chunk_data_ = nullptr;
      chunk_size_ = chunk_pos_ = 0;
      ++used_;
      space_.notify_one();
    }
    if (made_done_) return true;
    ready_.wait(lock, [&] { return used_ < made_; });
    Chunk &c = ring_[used_ % ring_.size()];
    if (c.failed) {
      // The slot stays as it is: a later call meets the same error.
      error = c.error;
      return false;
    }
    if (c.size == 0) {
      made_done_ = true;
      return true;
    }
    chunk_data_ = c.data.get();
    chunk_size_ = c.size;
    chunk_pos_ = 0;
    return true;
  }

  // ---- BGZF: blocks inflated ahead on the workers ----------------------------

  // A block in the window: its deflate data, CRC-32 and length from its
  // trailer, and once inflated its bytes or what was wrong with it.
  struct Block {
    std::unique_ptr<unsigned char[]> in{new unsigned char[kMaxBlock]};
    std::unique_ptr<unsigned char[]> out{new unsigned char[kMaxBlock]};
    std::size_t in_size = 0, out_size = 0, given = 0;
    std::uint32_t crc = 0;
    int fault = 0;  // an ISA-L error code, or one of kWrong*
    bool done = false;
  };
  static constexpr int kWrongEnd = 1;     // the deflate data ends before or after the block's end
  static constexpr int kWrongLength = 2;  // not the length of the trailer
  static constexpr int kWrongCrc = 3;

  // What follows the last block queued.
  enum class After { more, end, error, stream };

  void start_blocks() {
    const std::size_t window =
        threads_ == 1 ? 1 : std::min<std::size_t>(kMaxWindow, kBlocksPerThread * std::size_t(threads_));
    window_.resize(window);
    states_.push_back(std::unique_ptr<inflate_state>(new inflate_state));
    for (unsigned t = 1; t < threads_; ++t) {
      try {
        std::unique_ptr<inflate_state> state(new inflate_state);
        inflate_state *s = state.get();
        states_.push_back(std::move(state));
        workers_.emplace_back([this, s] { work(*s); });
      } catch (...) {
        break;  // fewer threads; the blocks still get inflated
      }
    }
  }

  // Inflates b in one call: its length is known, and the bytes must be
  // exactly its deflate data, of the length and CRC of its trailer.
  static void inflate_block(Block &b, inflate_state &s) {
    isal_inflate_init(&s);
    s.next_in = b.in.get();
    s.avail_in = static_cast<std::uint32_t>(b.in_size);
    s.next_out = b.out.get();
    s.avail_out = static_cast<std::uint32_t>(b.out_size);
    s.crc_flag = ISAL_GZIP_NO_HDR;
    const int ret = isal_inflate_stateless(&s);
    if (ret == ISAL_OUT_OVERFLOW) {
      b.fault = kWrongLength;
    } else if (ret == ISAL_END_INPUT || (ret == ISAL_DECOMP_OK && s.block_state != ISAL_BLOCK_FINISH)) {
      b.fault = kWrongEnd;
    } else if (ret != ISAL_DECOMP_OK) {
      b.fault = ret;
    } else if (s.avail_in + static_cast<std::uint32_t>(s.read_in_length) / 8 != 0) {
      b.fault = kWrongEnd;
    } else if (s.total_out != b.out_size) {
      b.fault = kWrongLength;
    } else if (s.crc != b.crc) {
      b.fault = kWrongCrc;
    } else {
      b.fault = 0;
    }
  }

  void work(inflate_state &s) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return stop_ || taken_ < queued_; });
      if (stop_) return;
      Block &b = window_[taken_++ % window_.size()];
      lock.unlock();
      inflate_block(b, s);
      lock.lock();
      b.done = true;
      done_.notify_one();
    }
  }

  // Parses the block at pos_ into the window, or says what follows the
  // blocks queued.
  bool queue_block(std::string &error) {
    if (!ensure(kMaxBlock, error)) return false;
    const unsigned char *p = buf_.get() + pos_;
    const std::size_t avail = len_ - pos_;
    if (avail == 0) {
      after_ = After::end;
      return true;
    }
    std::size_t total = 0;
    switch (read_header(p, avail, total)) {
      case Header::bgzf: break;
      case Header::other: after_ = After::stream; return true;
      case Header::short_: return fail_after(message("truncated gzip stream"));
      case Header::bad_magic: return fail_after(message("data after the end of the gzip stream"));
      case Header::bad_method: return fail_after(corrupt("unknown compression method"));
      case Header::bad_flags: return fail_after(corrupt("unknown header flags set"));
    }
    const std::size_t header = 12 + le16(p + 10);
    Block &b = window_[queued_ % window_.size()];
    b.in_size = total - header - 8;
    std::memcpy(b.in.get(), p + header, b.in_size);
    b.crc = le32(p + total - 8);
    b.out_size = le32(p + total - 4);
    b.given = 0;
    b.fault = 0;
    b.done = false;
    pos_ += total;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++queued_;
    }
    if (!workers_.empty()) work_.notify_one();
    return true;
  }

  bool fail_after(std::string message) {
    after_ = After::error;
    after_error_ = std::move(message);
    return true;
  }

  // Queues blocks until the window is full or the blocks end.
  bool top_up(std::string &error) {
    while (after_ == After::more && queued_ - head_ < window_.size())
      if (!queue_block(error)) return false;
    return true;
  }

  // Waits for the block in front, inflating queued blocks meanwhile.
  Block &front() {
    Block &b = window_[head_ % window_.size()];
    std::unique_lock<std::mutex> lock(mutex_);
    while (!b.done) {
      if (taken_ < queued_) {
        Block &next = window_[taken_++ % window_.size()];
        lock.unlock();
        inflate_block(next, *states_.front());
        lock.lock();
        next.done = true;
      } else {
        done_.wait(lock);
      }
    }
    return b;
  }

  std::string block_fault(int fault) const {
    switch (fault) {
      case kWrongEnd: return corrupt("deflate data not ending at the end of its BGZF block");
      case kWrongLength: return corrupt("incorrect length check");
      case kWrongCrc: return corrupt("incorrect data check");
      default: return corrupt(isal_detail(fault));
    }
  }

  // The bytes of the blocks in order; an error once the bytes before it
  // are all given out (those of this call first, the error at the next).
  bool blocks(char *dst, std::size_t cap, std::size_t &got, std::string &error) {
    got = 0;
    while (got < cap) {
      if (!top_up(error)) return false;
      if (head_ == queued_) {
        if (after_ == After::end) break;
        if (after_ == After::error) {
          if (got > 0) break;
          error = after_error_;
          return false;
        }
        // A member that is not a BGZF block: plain gzip from here on (the
        // workers have nothing left to take).
        start_stream();
        std::size_t more = 0;
        if (!stream(dst + got, cap - got, more, error)) return got > 0 ? hold(error) : false;
        got += more;
        break;
      }
      Block &b = front();
      if (b.fault != 0) {
        if (got > 0) break;
        error = block_fault(b.fault);
        return false;
      }
      const std::size_t n = std::min(cap - got, b.out_size - b.given);
      std::memcpy(dst + got, b.out.get() + b.given, n);
      b.given += n;
      got += n;
      if (b.given == b.out_size) ++head_;
    }
    return true;
  }

  // The bytes of this call go out; the error waits for the next call.
  bool hold(std::string &error) {
    held_error_ = std::move(error);
    error.clear();
    return true;
  }

 public:
  // An error met after the bytes that the last call gave out.
  bool take_held_error(std::string &error) {
    if (held_error_.empty()) return false;
    error = held_error_;
    return true;
  }

 private:
  Input &in_;
  const unsigned threads_;

  std::unique_ptr<unsigned char[]> buf_;
  std::size_t pos_ = 0, len_ = 0;
  bool raw_end_ = false;

  // The stream: the inflater and where it is (the thread's alone once it
  // runs), the chunk in hand, and the ring the thread fills (made_, used_
  // and each slot's outcome guarded by mutex_; a slot's bytes written by the
  // thread before made_ counts it, read by the caller until used_ does).
  std::unique_ptr<inflate_state> state_;
  bool streaming_ = false;
  bool between_members_ = false;
  bool stream_done_ = false;
  std::string held_error_;
  std::unique_ptr<char[]> own_chunk_;
  const char *chunk_data_ = nullptr;
  std::size_t chunk_size_ = 0, chunk_pos_ = 0;
  std::vector<Chunk> ring_;
  std::uint64_t made_ = 0, used_ = 0;
  bool made_done_ = false;
  std::thread producer_;
  std::condition_variable space_, ready_;

  // The window: blocks head_ .. queued_-1 in slots (index % size); taken_
  // counts the blocks some thread has begun to inflate.  queued_, taken_,
  // stop_ and each block's done are guarded by mutex_; a block's other
  // fields are written by the caller before it is queued, by the thread
  // that takes it before done, and read by the caller after done.
  std::vector<Block> window_;
  std::uint64_t head_ = 0, queued_ = 0, taken_ = 0;
  After after_ = After::more;
  std::string after_error_;
  std::vector<std::unique_ptr<inflate_state>> states_;  // the caller's first
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable work_, done_;
  bool stop_ = false;
};

// ---- Input ------------------------------------------------------------------

Input::Input() = default;
Input::Input(unsigned threads) : threads_(threads) {}

Input::~Input() {
  decoder_.reset();
  if (file_ != nullptr && owned_) std::fclose(file_);
}

bool Input::open_file(const std::string &path, const std::string &source, std::string &error, int read_from) {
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

void Input::open_memory(std::string_view text, const std::string &source) {
  source_ = source;
  memory_ = text;
  in_memory_ = true;
}

bool Input::regular_file() const {
  if (in_memory_) return true;
  struct stat st;
  return file_ != nullptr && fstat(fileno(file_), &st) == 0 && S_ISREG(st.st_mode);
}

bool Input::read_raw(char *dst, std::size_t cap, std::size_t &got, std::string &error) {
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
  raw_bytes_.fetch_add(got, std::memory_order_relaxed);
  return true;
}

// Reads the first bytes and looks for the gzip magic.
bool Input::decide(std::string &error) {
  decided_ = true;
  held_.reset(new char[kFirstRead]);
  held_size_ = 0;
  while (held_size_ < 2) {
    std::size_t got = 0;
    if (!read_raw(held_.get() + held_size_, kFirstRead - held_size_, got, error)) return false;
    if (got == 0) break;
    held_size_ += got;
  }
  gzip_ = held_size_ >= 2 && static_cast<unsigned char>(held_[0]) == 0x1f &&
          static_cast<unsigned char>(held_[1]) == 0x8b;
  if (!gzip_) return true;
  decoder_.reset(new Decoder(*this, threads_ != 0 ? threads_ : default_threads()));
  const bool started = decoder_->start(held_.get(), held_size_, error);
  held_.reset();
  held_size_ = 0;
  return started;
}

bool Input::read(char *dst, std::size_t cap, std::size_t &got, std::string &error) {
  got = 0;
  if (!failed_.empty()) {
    error = failed_;
    return false;
  }
  bool ok = true;
  if (!decided_) ok = decide(error);
  if (ok && decoder_ != nullptr) {
    if (decoder_->take_held_error(error)) {
      ok = false;
    } else {
      ok = decoder_->read(dst, cap, got, error);
    }
  } else if (ok) {
    // The bytes looked at for the magic come first.
    if (held_pos_ < held_size_) {
      const std::size_t n = std::min(cap, held_size_ - held_pos_);
      std::memcpy(dst, held_.get() + held_pos_, n);
      held_pos_ += n;
      got = n;
      return true;
    }
    ok = read_raw(dst, cap, got, error);
  }
  if (!ok) {
    got = 0;
    failed_ = error;
  }
  return ok;
}

}  // namespace tarvel_cli
