// Reading a table or plain numbers into a Table on every core (see
// reader.h).
//
// The header and the lines before it are read on the calling thread, which
// settles the layout.  The rest of the decoded input is cut into chunks of
// whole records: a chunk ends after a line end that no quoted field holds.
// Where a run of input holds no quote at all, its last line end is such a
// cut; elsewhere the records are stepped through with the lexer itself from
// the last cut, so that the cuts are exactly the records the lexer reads.
// The chunks are parsed on a few threads at once, each into values of its
// own (by group, its group keys interned once in a table of its own), and
// merged on the calling thread in input order: values appended to their
// series in order, new groups added in order of first appearance, counts
// summed.  A chunk's line numbers count from its first line and are placed
// at the merge, where every line before it is known.
//
// An error is the first in input order: merging stops at the first chunk
// that holds one, and a chunk's parse stops at its first.  The limits that
// depend on what came before (TableOptions::max_values, kMaxGroups, and for
// plain numbers the note on a first field) are checked at the merge; a
// chunk that might cross one is read again on the calling thread with the
// table's own state, as a serial reader reads it, so that the message and
// the point where it stops are those of a serial read.  One thread reads
// exactly this way too (each chunk parsed and merged before the next), so
// the result is the same for every number of threads.
#include "table/reader.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "table/buffer.h"
#include "table/dialect.h"
#include "table/groups.h"
#include "table/lexer.h"
#include "table/plain.h"
#include "table/records.h"
#include "table/text.h"
#include "table/values.h"

namespace tarvel_cli {
namespace reading {

namespace {

constexpr std::size_t kDefaultChunkBytes = std::size_t(1) << 20;

// A run of decoded input: its bytes and kPadding more, the bytes past
// size() zero, for the scans' wide loads (which may read up to kPadding
// bytes past the end of the records they scan).
class Block {
 public:
  char *data() { return data_.get(); }
  const char *data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  // Room for n bytes, the contents kept.
  void reserve(std::size_t n) {
    if (n <= capacity_) return;
    const std::size_t capacity = std::max(n, capacity_ + capacity_ / 2);
    std::unique_ptr<char[]> grown(new char[capacity + kPadding]);
    if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    capacity_ = capacity;
    resize(size_);
  }
  // n within the reserved room.
  void resize(std::size_t n) {
    size_ = n;
    std::memset(data_.get() + n, 0, kPadding);
  }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0, capacity_ = 0;
};

// Arrays used again from chunk to chunk, by any thread: the pages of a
// fresh array cost a fault each as it fills, and faults on many threads at
// once wait for each other in the kernel.
template <class T>
class Spares {
 public:
  // An empty array, with the room of one given back when there is one.
  std::vector<T> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (free_.empty()) return std::vector<T>();
    std::vector<T> v = std::move(free_.back());
    free_.pop_back();
    return v;
  }
  void give(std::vector<T> &v) noexcept {
    if (v.capacity() == 0) return;
    v.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    if (free_.size() < free_.capacity()) free_.push_back(std::move(v));
    v = std::vector<T>();
  }
  // At most n arrays kept.
  explicit Spares(std::size_t n) { free_.reserve(n); }

 private:
  std::mutex mutex_;
  std::vector<std::vector<T>> free_;
};

// The spare arrays of one read.
struct ChunkSpares {
  explicit ChunkSpares(unsigned threads)
      : doubles(8 * std::size_t(std::max(threads, 1u)) + 8), sizes(2 * std::size_t(std::max(threads, 1u)) + 2) {}
  Spares<double> doubles;
  Spares<std::size_t> sizes;
};

// What the first stage of the second pass keeps of a record of a chunk.  A
// chunk is at most a few megabytes and one record (kMaxRecord), so offsets
// from its first byte fit 32 bits.
struct Mark {
  enum Kind : std::uint8_t { other, row, faulty };  // faulty: the row read up to its fault
  std::uint32_t start = 0, size = 0;  // the record, its line end left out, from the chunk's first byte
  std::uint32_t key = 0;              // a row: its group key, an index into the chunk's keys
  std::uint8_t eol = 0;               // into kLineEnds
  Kind kind = other;
};

// A chunk of whole records and what its parse found.
struct Chunk {
  enum class Kind {
    records,      // records to parse
    read_error,   // the input could not be read on: message
    long_record,  // a record (or plain-number field) longer than kMaxRecord: its bytes
  };
  Kind kind = Kind::records;
  std::shared_ptr<const Block> block;  // shared with the chunks cut from it
  std::size_t begin = 0, end = 0;      // the records are [begin, end) of block
  const char *first() const { return block->data() + begin; }
  const char *last() const { return block->data() + end; }
  bool eof = false;     // the input ends with them
  PlainState state;     // plain numbers: where the chunk starts
  std::string message;  // Kind::read_error
  std::uint64_t raw_bytes = 0;

  // What the parse found, up to its first error.
  std::vector<std::string> keys;     // the chunk's groups, in order of first appearance
  // Tables: the values of series k (group * columns + column) are
  // sorted[offset[k] .. offset[k + 1]), in input order.  Plain numbers:
  // the values, in sorted.
  std::vector<double> sorted;
  ChunkSpares *spares = nullptr;  // where sorted goes back to, when set
  Chunk() = default;
  Chunk(const Chunk &) = delete;
  Chunk &operator=(const Chunk &) = delete;
  ~Chunk() {
    if (spares != nullptr) spares->doubles.give(sorted);
  }
  std::vector<std::size_t> offset;
  std::vector<std::size_t> missing;  // the same
  std::vector<std::uint64_t> per_column;
  std::uint64_t rows = 0;
  std::uint64_t lines = 0;  // line ends passed
  bool failed = false;
  std::uint64_t error_line = 0;  // from the chunk's first line
  std::string error_tail;        // the message after "SOURCE:LINE: "
  const char *error_why = nullptr;  // plain numbers: the message is made at the merge
  std::string error_text;
  std::exception_ptr thrown;
  bool done = false;  // the job is over (under the pipeline's lock)

  // After the merge: values handed to drains that take them in any order
  // (Drain::take_any), [p, p + n) of sorted or values, by a second job of
  // the chunk on the pipeline (handing set).
  struct Handoff {
    Drain *drain;
    const double *p;
    std::size_t n;
  };
  std::vector<Handoff> handoffs;
  bool handing = false;

  // The second pass: read (1), then checked and formatted (2).
  int stage = 0;
  std::vector<Mark> marks;            // the records read
  std::vector<double> kept;           // the values of their rows, NaN when missing
  std::vector<std::size_t> counts;    // [key * columns + column]: the values read
  bool fault = false;                 // the read stopped at a fault, at fault_line (from the chunk's first line)
  std::uint64_t fault_line = 0;
  std::string fault_tail;
  std::size_t fault_columns = 0;      // the values of the faulty row read before the fault
  std::vector<std::size_t> group_of;  // the table's group of each of keys, or kNone
  std::vector<std::size_t> start;     // [key * columns + column]: the index of its first value
  std::string out;                    // the formatted records
  bool changed = false;               // the input differs from what was read
  bool stopped = false;               // the sink's format stopped, with why
  std::string why;
};

// Parses chunks on threads of its own; none when threads < 2, and then
// submit() parses on the calling thread.  The threads start with the second
// chunk (an input of one chunk is parsed where it is read) and end with the
// pipeline.
class Pipeline {
 public:
  Pipeline(unsigned threads, std::function<void(Chunk &)> parse)
      : parse_(std::move(parse)), wanted_(threads > 1 ? threads : 0) {}
  Pipeline(const Pipeline &) = delete;
  Pipeline &operator=(const Pipeline &) = delete;
  ~Pipeline() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
    for (std::thread &t : threads_) t.join();
  }

  bool threaded() const { return !threads_.empty(); }

  void submit(Chunk &c) {
    if (wanted_ > 0 && submitted_++ == 1) start();
    if (!threaded()) {
      c.done = false;
      run(c);
      c.done = true;
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      c.done = false;
      todo_.push_back(&c);
    }
    work_.notify_one();
  }

  // Whether the job of c is over.
  bool finished(Chunk &c) {
    if (!threaded()) return c.done;
    std::lock_guard<std::mutex> lock(mutex_);
    return c.done;
  }

  void wait(Chunk &c) {
    if (!threaded()) return;
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return c.done; });
  }

 private:
  void run(Chunk &c) {
    try {
      if (c.handing) {
        for (const Chunk::Handoff &h : c.handoffs) h.drain->take_any(h.p, h.n);
        // Freed here rather than on the merging thread.
        c.handoffs = std::vector<Chunk::Handoff>();
        if (c.spares != nullptr) c.spares->doubles.give(c.sorted);
        c.keys = std::vector<std::string>();
      } else {
        parse_(c);
      }
    } catch (...) {
      c.thrown = std::current_exception();
    }
  }
  void work() {
    for (;;) {
      Chunk *c = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        work_.wait(lock, [&] { return stop_ || !todo_.empty(); });
        if (stop_) return;
        c = todo_.front();
        todo_.pop_front();
      }
      run(*c);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        c->done = true;
      }
      done_.notify_all();
    }
  }

  void start() {
    for (unsigned t = 0; t < wanted_; ++t) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (...) {
        break;  // fewer threads; the calling thread parses when none started
      }
    }
  }

  std::function<void(Chunk &)> parse_;
  const unsigned wanted_;
  std::size_t submitted_ = 0;
  std::mutex mutex_;
  std::condition_variable work_, done_;
  std::deque<Chunk *> todo_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// Cuts the input after the header into chunks of about target bytes: a
// chunk ends at the first record end at or past target bytes from its
// start (tables), or at the first line end there (plain numbers; in a line
// longer than that, after its last blank).  The chunks share the blocks the
// input is read into; a record that runs past a block's room is carried
// into the next block.
class Cutter {
 public:
  // rows: the rows merged so far, for the progress report after each read.
  Cutter(Buffer &buf, bool plain, char sep, std::size_t target, const std::uint64_t &rows)
      : buf_(buf), plain_(plain), sep_(sep), target_(target), rows_(rows) {
    // What the buffer holds past the header.
    const std::size_t n = buf.available();
    cur_ = std::make_shared<Block>();
    cur_->reserve(std::max(n, target_) + kChunk);
    if (n > 0) std::memcpy(cur_->data(), buf.pos(), n);
    cur_->resize(n);
    buf.advance_to(buf.end());
  }

  // The next chunk, or null at the end of the input.
  std::unique_ptr<Chunk> next() {
    if (done_) return nullptr;
    std::size_t want = target_;  // bytes from start_ on
    for (;;) {
      while (!buf_.eof() && cur_->size() - start_ < want) {
        // A record still open after kMaxRecord bytes is refused before the
        // next read, as the serial buffer refuses it.
        if (cur_->size() - bound_ > kMaxRecord) {
          scan(std::numeric_limits<std::size_t>::max());
          if (cur_->size() - bound_ > kMaxRecord) return long_record();
        }
        if (cur_->capacity() - cur_->size() < kChunk) carry();
        std::size_t got = 0;
        std::string error;
        if (!buf_.read_more(cur_->data() + cur_->size(), kChunk, got, error)) return read_error(error);
        cur_->resize(cur_->size() + got);
        const Progress *progress = buf_.progress();
        if (progress != nullptr && *progress) (*progress)(buf_.input().raw_bytes(), rows_);
      }
      scan(start_ + target_);
      const bool eof = buf_.eof();
      if (bad_ && !eof && cur_->size() - bad_at_ < kLookahead) {
        // The message quotes the text after the fault: read it first.
        bad_ = false;
        want = cur_->size() - start_ + 1;
        continue;
      }
      if (bad_ || (eof && bound_ < start_ + target_)) {
        done_ = true;
        if (cur_->size() == start_) return nullptr;
        return cut(cur_->size(), eof);
      }
      if (bound_ == start_) {
        want = cur_->size() - start_ + 1;  // no whole record yet
        continue;
      }
      return cut(bound_, eof && bound_ == cur_->size());
    }
  }

 private:
  // Moves bound_ past whole records (or plain-number fields) from bound_
  // on, until it reaches stop or the data ends.
  void scan(std::size_t stop) {
    const char *base = cur_->data();
    const char *end = base + cur_->size();
    if (bound_ >= stop || bound_ == cur_->size()) return;
    if (plain_) {
      scan_plain_cut(base, end, stop);
      return;
    }
    Fields fields;
    Record r;
    const char *p = base + bound_;
    while (p < end && bound_ < stop) {
      // The first line end at or past stop, when no quote comes before it:
      // every line end there ends a record.
      const char *from = std::max(p, base + std::min(stop, cur_->size()) - 1);
      const char *nl = static_cast<const char *>(std::memchr(from, '\n', static_cast<std::size_t>(end - from)));
      const char *upto = nl != nullptr ? nl : end;
      if (std::memchr(p, '"', static_cast<std::size_t>(upto - p)) == nullptr) {
        if (nl != nullptr) {
          bound_ = static_cast<std::size_t>(nl + 1 - base);
          return;
        }
        const void *last = memrchr(p, '\n', static_cast<std::size_t>(end - p));
        if (last != nullptr) bound_ = static_cast<std::size_t>(static_cast<const char *>(last) + 1 - base);
        return;
      }
      // Quotes: the records one by one, as the lexer reads them.
      if (is_space(*p) || *p == '\n' || *p == '#') {
        const char *line_end = nullptr;
        bool need_more = false;
        if (other_line(p, end, false, line_end, need_more)) {
          if (need_more) return;
          p = line_end + 1;
          bound_ = static_cast<std::size_t>(p - base);
          continue;
        }
      }
      const char *q = find_special(p, end, '\n');
      if (q == end) return;
      if (*q == '\n') {
        p = q + 1;
        bound_ = static_cast<std::size_t>(p - base);
        continue;
      }
      const Split split = split_record(p, end, false, sep_, fields, r);
      if (split == Split::more) return;
      if (split == Split::bad) {
        bad_ = true;
        bad_at_ = static_cast<std::size_t>(r.bad_at - base);
        return;
      }
      p = r.next;
      bound_ = static_cast<std::size_t>(p - base);
    }
  }

  // Plain numbers: the first line end at or past stop, else the last line
  // end, else, in a line already longer than a chunk, its last blank.
  void scan_plain_cut(const char *base, const char *end, std::size_t stop) {
    const char *p = base + bound_;
    const char *from = std::max(p, base + std::min(stop, cur_->size()) - 1);
    const char *nl = static_cast<const char *>(std::memchr(from, '\n', static_cast<std::size_t>(end - from)));
    if (nl == nullptr && from > p) nl = static_cast<const char *>(memrchr(p, '\n', static_cast<std::size_t>(from - p)));
    if (nl != nullptr) {
      bound_ = static_cast<std::size_t>(nl + 1 - base);
      state_at_bound_ = PlainState();
      return;
    }
    if (cur_->size() - start_ < target_) return;
    const char *q = end;
    while (q > p && !is_space(q[-1])) --q;
    if (q == p) return;
    state_at_bound_ = plain_state_after(base + start_, q, state_);
    bound_ = static_cast<std::size_t>(q - base);
  }

  // Moves the bytes not yet cut into a new block with room for a read.
  void carry() {
    const std::size_t left = cur_->size() - start_;
    // Room for a few chunks; a long record grows in O(n) copies.
    const std::size_t room = std::max(2 * left, 4 * target_) + kChunk;
    // A block that no chunk holds any more is used again: fresh pages
    // cost a fault each.
    std::shared_ptr<Block> next;
    for (std::shared_ptr<Block> &b : spare_)
      if (b.use_count() == 1 && b->capacity() >= room) {
        next = b;
        break;
      }
    if (next == nullptr) {
      next = std::make_shared<Block>();
      next->reserve(room);
      if (spare_.size() < kSpares) spare_.push_back(next);
    }
    if (left > 0) std::memcpy(next->data(), cur_->data() + start_, left);
    next->resize(left);
    bound_ -= start_;
    bad_at_ = bad_at_ >= start_ ? bad_at_ - start_ : 0;
    start_ = 0;
    cur_ = std::move(next);
  }

  std::unique_ptr<Chunk> cut(std::size_t at, bool eof) {
    std::unique_ptr<Chunk> c(new Chunk);
    c->block = cur_;
    c->begin = start_;
    c->end = at;
    c->eof = eof;
    c->state = state_;
    c->raw_bytes = buf_.input().raw_bytes();
    start_ = bound_ = at;
    state_ = state_at_bound_;
    return c;
  }

  std::unique_ptr<Chunk> read_error(const std::string &message) {
    done_ = true;
    std::unique_ptr<Chunk> c(new Chunk);
    c->kind = Chunk::Kind::read_error;
    c->message = message;
    return c;
  }

  // The pending record from bound_ on.
  std::unique_ptr<Chunk> long_record() {
    done_ = true;
    std::unique_ptr<Chunk> c(new Chunk);
    c->kind = Chunk::Kind::long_record;
    c->block = cur_;
    c->begin = bound_;
    c->end = cur_->size();
    return c;
  }

  Buffer &buf_;
  const bool plain_;
  const char sep_;
  const std::size_t target_;
  const std::uint64_t &rows_;
  std::shared_ptr<Block> cur_;
  static constexpr std::size_t kSpares = 64;
  std::vector<std::shared_ptr<Block>> spare_;  // blocks made, for use again once free
  std::size_t start_ = 0;  // the first byte of cur_ not yet in a chunk
  std::size_t bound_ = 0;  // the end of the last whole record found, from start_ on
  PlainState state_, state_at_bound_;  // plain numbers: at start_ and at bound_
  bool bad_ = false;                   // the lexer refused the record at bound_
  std::size_t bad_at_ = 0;
  bool done_ = false;
};

// Runs the chunks of cutter through parse (on the pipeline's threads) and
// merge (on the calling thread, in input order) until merge returns false
// or the input ends.  At most two chunks per thread are in flight.  A chunk
// whose merge left values to hand over (Chunk::handoffs) goes back to the
// pipeline to hand them over on a thread of its own, at most one such
// chunk per thread at a time; true is returned once all of them are over.
template <class Merge>
bool run_chunks(Cutter &cutter, unsigned threads, const std::function<void(Chunk &)> &parse, Merge merge) {
  // Both outlive the pipeline's threads.
  std::deque<std::unique_ptr<Chunk>> window;
  std::deque<std::unique_ptr<Chunk>> handing;
  Pipeline pipe(threads, parse);
  const std::size_t in_flight = threads > 1 ? 2 * static_cast<std::size_t>(threads) : 1;
  const std::size_t handing_at_most = threads > 1 ? threads : 0;
  auto settle = [&](std::size_t keep) {
    while (handing.size() > keep) {
      Chunk &h = *handing.front();
      pipe.wait(h);
      if (h.thrown) std::rethrow_exception(h.thrown);
      handing.pop_front();
    }
  };
  bool input_done = false;
  for (;;) {
    while (!input_done && window.size() < in_flight) {
      std::unique_ptr<Chunk> c = cutter.next();
      if (c == nullptr) {
        input_done = true;
        break;
      }
      Chunk &chunk = *c;
      window.push_back(std::move(c));
      if (chunk.kind == Chunk::Kind::records)
        pipe.submit(chunk);
      else
        input_done = true;
    }
    if (window.empty()) {
      settle(0);
      return true;
    }
    Chunk &front = *window.front();
    if (front.kind == Chunk::Kind::records) pipe.wait(front);
    if (front.thrown) std::rethrow_exception(front.thrown);
    if (!merge(front)) return false;
    if (!front.handoffs.empty()) {
      // The records are no longer needed: their block may be used again.
      front.block.reset();
      front.handing = true;
      handing.push_back(std::move(window.front()));
      pipe.submit(*handing.back());
      settle(handing_at_most);
    }
    window.pop_front();
  }
}

// ---- tables -----------------------------------------------------------------------

// Steps through the records of [p, end) (whole records; the last one ended
// by the end when eof) from line on: h.other(record, size, eol) for each
// comment or blank line, h.row(record, r, fields, line) for each data row,
// h.fail(line, message after "SOURCE:LINE: ") for a refused record.  False
// when any of them stops.
template <class Handler>
bool table_rows(const char *p, const char *end, bool eof, const Layout &layout, std::uint64_t &line,
                std::uint64_t &rows, Handler &h) {
  Fields fields;
  Record r;
  while (p < end) {
    const char *line_end = nullptr;
    switch (next_record(p, end, eof, layout.sep, fields, r, line_end)) {
      case Step::other: {
        int eol = 0;
        const char *body_end = line_end;
        if (line_end != end) {
          eol = 1;
          if (line_end > p && line_end[-1] == '\r') {
            --body_end;
            eol = 2;
          }
        }
        if (!h.other(p, static_cast<std::size_t>(body_end - p), eol)) return false;
        ++line;
        p = line_end == end ? end : line_end + 1;
        continue;
      }
      case Step::more:  // a chunk holds whole records
        return h.fail(line, "a record cut short");
      case Step::bad:
        return h.fail(line + lines_before(p, r.bad_at), split_message(r, end));
      case Step::row:
        break;
    }
    if (fields.size() != layout.fields) return h.fail(line, count_message(fields, layout));
    ++rows;
    if (!h.row(p, r, fields, line)) return false;
    line += 1 + r.inner_lines;
    p = r.next;
  }
  return true;
}

// The message (after "SOURCE:LINE: ") for a field that is no p-value.
std::string value_message(const char *why, std::string_view text, const std::string &column, bool decimal_comma) {
  std::string e = std::string(why) + ": " + quoted(text) + in_column(column);
  if (!decimal_comma && looks_decimal_comma(text)) e += " (a decimal comma? name it with --decimal-comma)";
  return e;
}

// A chunk's own table of group keys: each key hashed and stored once, ids in
// order of first appearance; a run of rows of one group is found by one
// comparison with the last key.  A key of at most 16 bytes (most group
// names) is held as two words as well and compared by them, without a call.
class LocalKeys {
 public:
  std::size_t find(std::string_view key, std::vector<std::string> &keys) {
    Short k;
    const bool short_key = k.set(key);
    if (last_ != kNone && same(last_, k, short_key, key, keys)) return last_;
    if (slots_.empty()) slots_.assign(64, kNone);
    const std::uint64_t h = short_key ? k.hash() : long_hash(key);
    std::size_t mask = slots_.size() - 1, i = static_cast<std::size_t>(h) & mask;
    for (; slots_[i] != kNone; i = (i + 1) & mask) {
      const std::size_t id = slots_[i];
      if (hashes_[id] == h && same(id, k, short_key, key, keys)) return last_ = id;
    }
    const std::size_t id = keys.size();
    keys.emplace_back(key);
    hashes_.push_back(h);
    shorts_.push_back(k);
    slots_[i] = id;
    if (keys.size() * 2 > slots_.size()) {
      slots_.assign(slots_.size() * 2, kNone);
      mask = slots_.size() - 1;
      for (std::size_t n = 0; n < hashes_.size(); ++n) {
        std::size_t j = static_cast<std::size_t>(hashes_[n]) & mask;
        while (slots_[j] != kNone) j = (j + 1) & mask;
        slots_[j] = n;
      }
    }
    return last_ = id;
  }

 private:
  // A key of at most 16 bytes in two words read from it by fixed-size
  // loads (overlapping ones, which with the size say every byte); size 17
  // stands for a longer key.
  struct Short {
    std::uint64_t w0 = 0, w1 = 0, size = 0;
    bool set(std::string_view s) {
      const char *p = s.data();
      const std::size_t n = s.size();
      size = n;
      if (n > 16) {
        size = 17;
        return false;
      }
      if (n >= 8) {
        std::memcpy(&w0, p, 8);
        std::memcpy(&w1, p + n - 8, 8);
      } else if (n >= 4) {
        std::uint32_t a, b;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + n - 4, 4);
        w0 = a | static_cast<std::uint64_t>(b) << 32;
      } else if (n > 0) {
        w0 = static_cast<unsigned char>(p[0]) | static_cast<std::uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8 |
             static_cast<std::uint64_t>(static_cast<unsigned char>(p[n - 1])) << 16;
      }
      return true;
    }
    std::uint64_t hash() const { return mix(w0 ^ mix(w1 + size)); }
  };
  bool same(std::size_t id, const Short &k, bool short_key, std::string_view key,
            const std::vector<std::string> &keys) const {
    const Short &o = shorts_[id];
    if (short_key) return o.size == k.size && o.w0 == k.w0 && o.w1 == k.w1;
    return o.size == 17 && keys[id] == key;
  }
  static std::uint64_t long_hash(std::string_view s) {
    std::uint64_t h = 0x9e3779b97f4a7c15ull ^ s.size();
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      h = (h ^ w) * 0xff51afd7ed558ccdull;
      h ^= h >> 32;
    }
    std::uint64_t w = 0;
    std::memcpy(&w, s.data() + i, s.size() - i);
    return mix(h ^ w);
  }
  // Every bit of x moves every bit of the result (MurmurHash3's finaliser),
  // so that the low bits that pick a slot spread keys that differ anywhere.
  static std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    return x ^ (x >> 33);
  }

  std::vector<std::size_t> slots_;
  std::vector<std::uint64_t> hashes_;
  std::vector<Short> shorts_;
  std::size_t last_ = kNone;
};

// Parses a chunk of a table into the chunk's own values: in row order with
// the series of each, then sorted by series (a counting sort, stable), so
// that a chunk holds two arrays whatever its number of groups.
class ChunkRows {
 public:
  ChunkRows(Chunk &c, const Layout &layout, const std::vector<std::string> &column_names, ChunkSpares &spares)
      : c_(c), layout_(layout), names_(column_names), columns_(layout.wanted.size()), spares_(spares),
        values_(spares.doubles.take()), owner_(spares.sizes.take()) {
    c.per_column.assign(columns_, 0);
    if (layout.group_field == kNone) c.missing.assign(columns_, 0);
    c.spares = &spares;
  }
  ChunkRows(const ChunkRows &) = delete;
  ChunkRows &operator=(const ChunkRows &) = delete;
  ~ChunkRows() {
    spares_.doubles.give(values_);
    spares_.sizes.give(owner_);
  }

  bool fail(std::uint64_t line, std::string tail) {
    c_.failed = true;
    c_.error_line = line;
    c_.error_tail = std::move(tail);
    return false;
  }

  bool other(const char *, std::size_t, int) { return true; }

  bool row(const char *record, const Record &, const Fields &fields, std::uint64_t line) {
    std::size_t g = 0;
    if (layout_.group_field != kNone) {
      g = keys_.find(field_text(fields[layout_.group_field], scratch_), c_.keys);
      if (c_.keys.size() * columns_ > c_.missing.size()) c_.missing.resize(c_.keys.size() * columns_, 0);
    }
    for (std::size_t col = 0; col < columns_; ++col) {
      const Field &f = fields[layout_.wanted[col]];
      double v = 0.0;
      const char *why = nullptr;
      const std::string_view text = f.escaped ? field_text(f, scratch_) : view(f);
      switch (parse_value(text.data(), text.size(), layout_.decimal_comma, v, why)) {
        case Parsed::value:
          values_.push_back(v);
          owner_.push_back(g * columns_ + col);
          ++c_.per_column[col];
          break;
        case Parsed::missing:
          ++c_.missing[g * columns_ + col];
          break;
        case Parsed::bad:
          return fail(line + lines_before(record, f.data), value_message(why, text, names_[col], layout_.decimal_comma));
      }
    }
    return true;
  }

  // Sorts the values by series into the chunk.
  void finish() {
    const std::size_t series = c_.missing.size();
    c_.offset.assign(series + 1, 0);
    if (series == 1) {
      c_.offset[1] = values_.size();
      c_.sorted = std::move(values_);
      return;
    }
    for (std::size_t k : owner_) ++c_.offset[k + 1];
    for (std::size_t k = 0; k < series; ++k) c_.offset[k + 1] += c_.offset[k];
    std::vector<std::size_t> at(c_.offset.begin(), c_.offset.end() - 1);
    if (c_.sorted.capacity() == 0) c_.sorted = spares_.doubles.take();
    c_.sorted.resize(values_.size());
    for (std::size_t i = 0; i < values_.size(); ++i) c_.sorted[at[owner_[i]]++] = values_[i];
  }

 private:
  Chunk &c_;
  const Layout &layout_;
  const std::vector<std::string> &names_;
  const std::size_t columns_;
  ChunkSpares &spares_;
  LocalKeys keys_;
  std::string scratch_;
  std::vector<double> values_;
  std::vector<std::size_t> owner_;
};

// Appends the n values at p of chunk c to v, or, when v's drain takes
// values in any order and c holds no error, leaves them to be handed to it
// on a thread (Chunk::handoffs), counted in v at once.
void hand_or_append(Chunk &c, Values &v, const double *p, std::size_t n) {
  if (n > 0 && v.any_order() && !c.failed) {
    c.handoffs.push_back(Chunk::Handoff{v.drain(), p, n});
    v.handed(n);
    return;
  }
  v.append(p, n);
}

// The handler of read_table for a table: the header's names, then the
// chunks merged in order into the series.
class Collect {
 public:
  Collect(Table &out, const std::string &source, std::string &error, const TableOptions &options)
      : out_(out), source_(source), error_(error), options_(options), groups_(out.group_names) {}

  bool other(const char *, std::size_t, int) { return true; }

  bool header(const char *, std::size_t, int, const Layout &layout) {
    layout_ = &layout;
    out_.header_names = layout.names;
    for (std::size_t f : layout.wanted) {
      const std::size_t offset = layout.row_names ? 1 : 0;
      out_.column_names.push_back(layout.names[f - offset]);
    }
    columns_ = layout.wanted.size();
    held_.assign(columns_, 0);
    if (layout.group_field == kNone) add_group();
    return true;
  }

  bool fail(std::uint64_t line, const std::string &tail) {
    error_ = at(source_, line) + tail;
    return false;
  }

  // One row as a serial reader takes it, into the table's own state.
  bool row(const char *record, const Record &, const Fields &fields, std::uint64_t line) {
    std::size_t g = 0;
    if (layout_->group_field != kNone) {
      {
        std::unique_lock<std::shared_mutex> lock(groups_mutex_);
        g = groups_.find(field_text(fields[layout_->group_field], scratch_), true);
      }
      if (g == kNone) return fail(line, "more than " + std::to_string(kMaxGroups) + " groups" + in_column(group_name()));
      while (by_group_.size() < (g + 1) * columns_) add_series();
    }
    Series *series = &by_group_[g * columns_];
    for (std::size_t c = 0; c < columns_; ++c) {
      const Field &f = fields[layout_->wanted[c]];
      double v = 0.0;
      const char *why = nullptr;
      const std::string_view text = f.escaped ? field_text(f, scratch_) : view(f);
      switch (parse_value(text.data(), text.size(), layout_->decimal_comma, v, why)) {
        case Parsed::value:
          // Held values are limited as they come, so that a table too
          // large to hold is refused before it fills the memory.
          if (series[c].values.held() && options_.max_values != 0 && ++held_[c] > options_.max_values) {
            error_ = source_ + ": more than " + std::to_string(options_.max_values) + " values" +
                     in_column(out_.column_names[c]);
            out_.over_limit = true;
            return false;
          }
          series[c].values.push_back(v);
          break;
        case Parsed::missing:
          ++series[c].n_missing;
          break;
        case Parsed::bad:
          return fail(line + lines_before(record, f.data),
                      value_message(why, text, out_.column_names[c], layout_->decimal_comma));
      }
    }
    return true;
  }

  // On a parsing thread: the groups already known of the keys of chunk c
  // (Chunk::group_of, kNone for those not known yet), so that the merge
  // need look up only the others.
  void known(Chunk &c) {
    if (layout_->group_field == kNone) return;
    c.group_of.resize(c.keys.size());
    std::shared_lock<std::shared_mutex> lock(groups_mutex_);
    for (std::size_t lg = 0; lg < c.keys.size(); ++lg) c.group_of[lg] = groups_.known(c.keys[lg]);
  }

  // Merges a parsed chunk whose first line is line; false with the error
  // set at the chunk's first error.  A chunk that might pass kMaxGroups or
  // max_values is read again here, row by row.
  bool merge(Chunk &c, std::uint64_t line) {
    bool again = false;
    if (layout_->group_field != kNone) {
      // Each key looked up once: the groups known, then the new ones added.
      std::size_t fresh = 0;
      group_of_.resize(c.keys.size());
      for (std::size_t lg = 0; lg < c.keys.size(); ++lg) {
        // Most were found on the parsing thread (known()).
        const std::size_t known = lg < c.group_of.size() ? c.group_of[lg] : kNone;
        group_of_[lg] = known != kNone ? known : groups_.find(c.keys[lg], false);
        fresh += group_of_[lg] == kNone ? 1 : 0;
      }
      again = out_.group_names.size() + fresh > kMaxGroups;
    }
    for (std::size_t col = 0; col < columns_ && options_.max_values != 0; ++col)
      again = again || held_[col] + c.per_column[col] > options_.max_values;
    if (again) {
      std::uint64_t rows = 0;
      return table_rows(c.first(), c.last(), c.eof, *layout_, line, rows, *this);
    }
    const std::size_t groups = layout_->group_field != kNone ? c.keys.size() : 1;
    for (std::size_t lg = 0; lg < groups; ++lg) {
      std::size_t g = 0;
      if (layout_->group_field != kNone) {
        if (group_of_[lg] != kNone) {
          g = group_of_[lg];
        } else {
          std::unique_lock<std::shared_mutex> lock(groups_mutex_);
          g = groups_.find(c.keys[lg], true);
        }
        while (by_group_.size() < (g + 1) * columns_) add_series();
      }
      for (std::size_t col = 0; col < columns_; ++col) {
        Series &s = by_group_[g * columns_ + col];
        const std::size_t k = lg * columns_ + col, n = c.offset[k + 1] - c.offset[k];
        hand_or_append(c, s.values, c.sorted.data() + c.offset[k], n);
        if (s.values.held()) held_[col] += n;
        s.n_missing += c.missing[lg * columns_ + col];
      }
    }
    if (c.failed) return fail(line + c.error_line, c.error_tail);
    return true;
  }

  // Arranges the series column-major, their last values drained.
  void finish() {
    const std::size_t groups = out_.group_names.size();
    while (by_group_.size() < groups * columns_) add_series();
    for (Series &s : by_group_) s.values.flush();
    out_.series.resize(groups * columns_);
    for (std::size_t g = 0; g < groups; ++g)
      for (std::size_t c = 0; c < columns_; ++c) out_.series[c * groups + g] = std::move(by_group_[g * columns_ + c]);
  }

 private:
  const std::string &group_name() const {
    return layout_->names[layout_->group_field - (layout_->row_names ? 1 : 0)];
  }
  void add_group() {
    out_.group_names.emplace_back();
    while (by_group_.size() < out_.group_names.size() * columns_) add_series();
  }
  void add_series() {
    Series s;
    s.column = by_group_.size() % columns_;
    s.group = by_group_.size() / columns_;
    if (options_.drain) s.values.set_drain(options_.drain(s.column, s.group));
    by_group_.push_back(std::move(s));
  }

  Table &out_;
  const std::string &source_;
  std::string &error_;
  const TableOptions &options_;
  // Changed on the merging thread under the lock held exclusively; read
  // there without it, and by known() on other threads under it shared.
  std::shared_mutex groups_mutex_;
  Groups groups_;
  const Layout *layout_ = nullptr;
  std::size_t columns_ = 0;
  std::vector<Series> by_group_;     // series[g * columns + c] while reading
  std::vector<std::uint64_t> held_;  // values held, per column
  std::vector<std::size_t> group_of_;  // merge: the group of each key of the chunk, or kNone
  std::string scratch_;
};

std::size_t chunk_bytes(const TableOptions &options) {
  return options.chunk_bytes != 0 ? options.chunk_bytes : kDefaultChunkBytes;
}

void report_progress(Buffer &buf, const Chunk &c, std::uint64_t rows) {
  const Progress *progress = buf.progress();
  if (progress != nullptr && *progress) (*progress)(c.raw_bytes, rows);
}

bool read_table_chunks(Buffer &buf, const std::string &source, const TableOptions &options, Table &out,
                       std::string &error) {
  Engine engine(buf, source, options, error);
  Layout layout;
  Collect collect(out, source, error, options);
  if (!engine.start(collect, layout)) return false;
  std::uint64_t line = engine.line(), rows = 0;
  const std::vector<std::string> names = out.column_names;
  Cutter cutter(buf, false, layout.sep, chunk_bytes(options), rows);
  ChunkSpares spares(options.threads);
  const std::function<void(Chunk &)> parse = [&](Chunk &c) {
    ChunkRows h(c, layout, names, spares);
    table_rows(c.first(), c.last(), c.eof, layout, c.lines, c.rows, h);
    h.finish();
    collect.known(c);
  };
  const bool ok = run_chunks(cutter, options.threads, parse, [&](Chunk &c) {
    switch (c.kind) {
      case Chunk::Kind::read_error:
        error = c.message;
        return false;
      case Chunk::Kind::long_record:
        error = long_record_message(source, line, c.first(), c.last(), layout.sep);
        return false;
      case Chunk::Kind::records:
        break;
    }
    if (!collect.merge(c, line)) return false;
    line += c.lines;
    rows += c.rows;
    report_progress(buf, c, rows);
    return true;
  });
  out.rows = rows;
  if (!ok) return false;
  collect.finish();
  out.sep = layout.sep;
  out.decimal_comma = layout.decimal_comma;
  out.row_names = layout.row_names;
  // Every requested column must hold values somewhere.
  const std::size_t groups = out.group_names.size();
  for (std::size_t c = 0; c < out.column_names.size(); ++c) {
    std::uint64_t n = 0, held = 0, missing = 0;
    for (std::size_t g = 0; g < groups; ++g) {
      const Series &s = out.series[c * groups + g];
      n += s.values.count();
      if (s.values.held()) held += s.values.count();
      missing += s.n_missing;
    }
    if (options.max_values != 0 && held > options.max_values) {
      error = source + ": more than " + std::to_string(options.max_values) + " values" +
              in_column(out.column_names[c]);
      out.over_limit = true;
      return false;
    }
    if (n == 0) {
      error = source + ": no values" + in_column(out.column_names[c]);
      if (missing > 0) error += " (" + std::to_string(missing) + " missing)";
      return false;
    }
  }
  return true;
}


// ---- the second pass in chunks ------------------------------------------------------

// The second pass reads each chunk once: the first stage steps through its
// records (the lexer, the fields, the numbers) and keeps where each record
// lies, its group and its values, and counts the values of each group key
// and column; once the chunks before it have placed its first indices, the
// second stage checks the kept values against the table and formats the
// records from what was kept, without reading them again.

// The first stage, up to the chunk's first fault: the records kept in
// c.marks, the values of each row (NaN for a missing one) in c.kept, the
// values of each group key and column counted in c.counts.  A fault is
// kept too (c.fault_*), for the second stage to report in its place: after
// the records before it, and after the checks of the row it stopped in.
class ChunkScan {
 public:
  ChunkScan(Chunk &c, const Layout &layout, const Table &t)
      : c_(c), layout_(layout), t_(t), columns_(layout.wanted.size()) {
    c.counts.assign(columns_, 0);
  }

  bool fail(std::uint64_t line, std::string tail) {
    c_.fault = true;
    c_.fault_line = line;
    c_.fault_tail = std::move(tail);
    c_.fault_columns = 0;
    return false;
  }

  bool other(const char *record, std::size_t size, int eol) {
    mark(record, size, eol, 0, Mark::other);
    return true;
  }

  bool row(const char *record, const Record &r, const Fields &fields, std::uint64_t line) {
    std::size_t lg = 0;
    if (layout_.group_field != kNone) {
      lg = keys_.find(field_text(fields[layout_.group_field], scratch_), c_.keys);
      if (c_.keys.size() * columns_ > c_.counts.size()) c_.counts.resize(c_.keys.size() * columns_, 0);
    }
    std::size_t *counts = &c_.counts[lg * columns_];
    const double missing = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t col = 0; col < columns_; ++col) {
      const Field &f = fields[layout_.wanted[col]];
      double v = 0.0;
      const char *why = nullptr;
      const std::string_view text = f.escaped ? field_text(f, scratch_) : view(f);
      switch (parse_value(text.data(), text.size(), layout_.decimal_comma, v, why)) {
        case Parsed::value:
          ++counts[col];
          c_.kept.push_back(v);
          break;
        case Parsed::missing:
          c_.kept.push_back(missing);
          break;
        case Parsed::bad:
          // The row is kept as far as it was read: its group and the
          // values before this one are checked before the fault shows.
          mark(record, 0, 0, lg, Mark::faulty);
          fail(line + lines_before(record, f.data),
               std::string(why) + ": " + quoted(text) + in_column(t_.column_names[col]));
          c_.fault_columns = col;
          return false;
      }
    }
    mark(record, static_cast<std::size_t>(r.body_end - record), r.eol, lg, Mark::row);
    return true;
  }

 private:
  void mark(const char *record, std::size_t size, int eol, std::size_t key, Mark::Kind kind) {
    Mark m;
    m.start = static_cast<std::uint32_t>(record - c_.first());
    m.size = static_cast<std::uint32_t>(size);
    m.key = static_cast<std::uint32_t>(key);
    m.eol = static_cast<std::uint8_t>(eol);
    m.kind = kind;
    c_.marks.push_back(m);
  }

  Chunk &c_;
  const Layout &layout_;
  const Table &t_;
  const std::size_t columns_;
  LocalKeys keys_;
  std::string scratch_;
};

// The second stage: the kept records checked against the table, in order,
// as for_each_record checks them (a group the table does not know, a value
// past its series or unlike the one read, is a changed input), and
// formatted; then the first stage's fault, if it had one.
void format_chunk(Chunk &c, const Table &t, const ChunkSink &sink, std::size_t columns) {
  const std::size_t groups = t.group_names.size();
  std::vector<std::size_t> next(c.start), index(columns, kNone);
  const double *kept = c.kept.data();
  const char *first = c.first();
  const std::size_t marks = c.marks.size();
  for (std::size_t m = 0; m < marks; ++m) {
    const Mark &k = c.marks[m];
    const std::string_view record(first + k.start, k.size);
    if (k.kind == Mark::other) {
      if (!sink.format(record, kLineEnds[k.eol], RecordKind::other, 0, nullptr, c.out, c.why)) {
        c.stopped = true;
        return;
      }
      continue;
    }
    const bool faulty = k.kind == Mark::faulty;  // read up to its fault
    const std::size_t g = k.key < c.group_of.size() ? c.group_of[k.key] : kNone;
    if (g == kNone) {
      c.changed = true;
      return;
    }
    const std::size_t upto = faulty ? c.fault_columns : columns;
    for (std::size_t col = 0; col < upto; ++col) {
      const double v = *kept++;
      if (v != v) {
        index[col] = kNone;
        continue;
      }
      std::size_t &at = next[k.key * columns + col];
      const Series &s = t.series[col * groups + g];
      if (at >= s.values.count() || (s.values.held() && !(s.values[at] == v))) {
        c.changed = true;
        return;
      }
      index[col] = at++;
    }
    if (faulty) break;
    if (!sink.format(record, kLineEnds[k.eol], RecordKind::row, g, index.data(), c.out, c.why)) {
      c.stopped = true;
      return;
    }
  }
  if (c.fault) {
    c.failed = true;
    c.error_line = c.fault_line;
    c.error_tail = std::move(c.fault_tail);
  }
}

// The records before the first data row, on the calling thread: checked
// against the table as for_each_record checks them, formatted and written.
class ReplayStart {
 public:
  ReplayStart(const Table &t, ChunkSink &sink, std::string &error) : t_(t), sink_(sink), error_(error) {}
  bool other(const char *record, std::size_t size, int eol) {
    return put(std::string_view(record, size), eol, RecordKind::other);
  }
  bool header(const char *record, std::size_t size, int eol, const Layout &layout) {
    if (layout.sep != t_.sep || layout.row_names != t_.row_names || layout.decimal_comma != t_.decimal_comma ||
        layout.wanted.size() != t_.column_names.size()) {
      changed = true;
      return false;
    }
    return put(std::string_view(record, size), eol, RecordKind::header);
  }
  bool changed = false, write_failed = false;

 private:
  bool put(std::string_view record, int eol, RecordKind kind) {
    out_.clear();
    std::string why;
    if (!sink_.format(record, kLineEnds[eol], kind, 0, nullptr, out_, why)) {
      error_ = why;
      return false;
    }
    if (!sink_.write(out_)) {
      write_failed = true;
      return false;
    }
    return true;
  }
  const Table &t_;
  ChunkSink &sink_;
  std::string &error_;
  std::string out_;
};

}  // namespace

bool replay_chunks(Input &in, const std::string &source, const TableOptions &options, const Table &table,
                   ChunkSink &sink, unsigned threads, std::string &error) {
  error.clear();
  const std::string kChanged = source + ": the input changed since it was read";
  Buffer buf(in, nullptr, nullptr);
  Engine engine(buf, source, options, error);
  Layout layout;
  ReplayStart head(table, sink, error);
  if (!engine.start(head, layout)) {
    if (head.changed) error = kChanged;
    if (head.write_failed) error.clear();
    return false;
  }
  const std::size_t columns = table.column_names.size(), groups = table.group_names.size();
  std::vector<std::string> names = table.group_names;
  Groups known(names);
  known.index_existing();
  std::vector<std::size_t> next(columns * groups, 0);
  std::uint64_t line = engine.line(), rows = 0;
  Cutter cutter(buf, false, layout.sep, chunk_bytes(options), rows);
  const std::size_t in_flight = threads > 1 ? 2 * static_cast<std::size_t>(threads) : 1;
  std::vector<std::string> spare_out;  // empty buffers with room, from the sink
  // The arrays of chunks written, empty with their room, for the chunks to
  // come: each chunk's would grow from nothing in fresh pages.
  std::vector<std::vector<Mark>> spare_marks;
  std::vector<std::vector<double>> spare_kept;
  const std::function<void(Chunk &)> job = [&](Chunk &c) {
    if (c.stage == 1) {
      ChunkScan h(c, layout, table);
      table_rows(c.first(), c.last(), c.eof, layout, c.lines, c.rows, h);
    } else {
      format_chunk(c, table, sink, columns);
      c.marks.clear();
      c.kept.clear();
    }
  };
  // The indices of a chunk's first values follow from the counts of the
  // chunks before it, in input order.
  auto place = [&](Chunk &c) {
    const std::size_t keys = layout.group_field != kNone ? c.keys.size() : 1;
    if (c.counts.size() < keys * columns) c.counts.resize(keys * columns, 0);
    c.group_of.assign(keys, 0);
    c.start.assign(keys * columns, 0);
    for (std::size_t lg = 0; lg < keys; ++lg) {
      const std::size_t g = layout.group_field != kNone ? known.find(c.keys[lg], false) : 0;
      c.group_of[lg] = g;
      if (g == kNone) continue;
      for (std::size_t col = 0; col < columns; ++col) {
        c.start[lg * columns + col] = next[col * groups + g];
        next[col * groups + g] += c.counts[lg * columns + col];
      }
    }
    c.stage = 2;
    // A buffer the sink gave back, whose pages are already the process's.
    if (!spare_out.empty()) {
      c.out.swap(spare_out.back());
      spare_out.pop_back();
    }
  };
  std::deque<std::unique_ptr<Chunk>> window;  // outlives the pipeline's threads
  Pipeline pipe(threads, job);
  bool input_done = false;
  for (;;) {
    while (!input_done && window.size() < in_flight) {
      std::unique_ptr<Chunk> c = cutter.next();
      if (c == nullptr) {
        input_done = true;
        break;
      }
      Chunk &chunk = *c;
      window.push_back(std::move(c));
      if (chunk.kind == Chunk::Kind::records) {
        chunk.stage = 1;
        if (!spare_marks.empty()) {
          chunk.marks.swap(spare_marks.back());
          spare_marks.pop_back();
        }
        if (!spare_kept.empty()) {
          chunk.kept.swap(spare_kept.back());
          spare_kept.pop_back();
        }
        pipe.submit(chunk);
      } else {
        input_done = true;
      }
    }
    if (window.empty()) break;
    Chunk &front = *window.front();
    switch (front.kind) {
      case Chunk::Kind::read_error:
        error = front.message;
        return false;
      case Chunk::Kind::long_record:
        error = long_record_message(source, line, front.first(), front.last(), layout.sep);
        return false;
      case Chunk::Kind::records:
        break;
    }
    if (front.stage == 1) {
      pipe.wait(front);
      if (front.thrown) std::rethrow_exception(front.thrown);
      place(front);
      pipe.submit(front);
    }
    // The chunks after it whose counts are in, in order.
    for (std::size_t i = 1; i < window.size(); ++i) {
      Chunk &c = *window[i];
      if (c.stage == 2) continue;
      if (c.kind != Chunk::Kind::records || !pipe.finished(c)) break;
      if (c.thrown) std::rethrow_exception(c.thrown);
      place(c);
      pipe.submit(c);
    }
    pipe.wait(front);
    if (front.thrown) std::rethrow_exception(front.thrown);
    if (front.changed) {
      error = kChanged;
      return false;
    }
    if (front.stopped) {
      error = front.why;
      return false;
    }
    if (front.failed) {
      error = at(source, line + front.error_line) + front.error_tail;
      return false;
    }
    // The chunk's buffer goes to the sink as it is (no copy), and the
    // empty one it gives back is filled by a later chunk.
    if (!front.out.empty() && !sink.write_buffer(front.out)) return false;
    if (front.out.capacity() > 0 && spare_out.size() < in_flight) spare_out.push_back(std::move(front.out));
    if (spare_marks.size() < in_flight) spare_marks.push_back(std::move(front.marks));
    if (spare_kept.size() < in_flight) spare_kept.push_back(std::move(front.kept));
    line += front.lines;
    window.pop_front();
  }
  for (std::size_t s = 0; s < next.size(); ++s) {
    const std::size_t c = s / groups, g = s % groups;
    if (next[s] != table.series[c * groups + g].values.count()) {
      error = kChanged;
      return false;
    }
  }
  return true;
}

namespace {

// ---- plain numbers ----------------------------------------------------------------

bool read_plain_chunks(Buffer &buf, const std::string &source, const TableOptions &options, Table &out,
                       std::string &error) {
  if (!options.group_by.empty()) {
    error = source + ": groups need a table with a header: name the value columns too";
    return false;
  }
  out.column_names.assign(1, std::string());
  out.group_names.assign(1, std::string());
  out.series.resize(1);
  Series &s = out.series[0];
  if (options.drain) s.values.set_drain(options.drain(0, 0));
  const std::uint64_t limit = s.values.held() ? options.max_values : 0;
  const bool decimal_comma = options.decimal_comma == 1;
  out.decimal_comma = decimal_comma;
  if (!buf.more(error)) {
    if (error == "record too long") error = at(source, 1) + "a field longer than " + std::to_string(kMaxRecord >> 20) + " MB";
    return false;
  }
  std::uint64_t line = 1, rows = 0;
  Cutter cutter(buf, true, 0, chunk_bytes(options), rows);

  // A chunk's own values.
  ChunkSpares spares(options.threads);
  const std::function<void(Chunk &)> parse = [&](Chunk &c) {
    c.spares = &spares;
    c.sorted = spares.doubles.take();
    c.missing.assign(1, 0);
    std::vector<double> &values = c.sorted;
    scan_plain(
        c.first(), c.last(), c.state, decimal_comma, c.lines,
        [&](const char *b, std::size_t n, std::uint64_t at_line) {
          double v = 0.0;
          const char *why = nullptr;
          ++c.rows;
          switch (parse_value(b, n, decimal_comma, v, why)) {
            case Parsed::value:
              values.push_back(v);
              return true;
            case Parsed::missing:
              ++c.missing[0];
              return true;
            case Parsed::bad:
              break;
          }
          c.failed = true;
          c.error_line = at_line;
          c.error_why = why;
          c.error_text.assign(b, n);
          return false;
        },
        [&](double v, std::uint64_t) {
          ++c.rows;
          values.push_back(v);
          return true;
        });
  };

  // A chunk read again into the series, as a serial reader reads it: near
  // the limit.
  auto serial = [&](Chunk &c) {
    std::uint64_t &at_line = line;
    auto keep = [&](double v, std::uint64_t l) {
      ++rows;
      if (limit != 0 && s.values.count() >= limit) {
        error = at(source, l) + "more than " + std::to_string(limit) + " values";
        out.over_limit = true;
        return false;
      }
      s.values.push_back(v);
      return true;
    };
    return scan_plain(
        c.first(), c.last(), c.state, decimal_comma, at_line,
        [&](const char *b, std::size_t n, std::uint64_t l) {
          double v = 0.0;
          const char *why = nullptr;
          switch (parse_value(b, n, decimal_comma, v, why)) {
            case Parsed::value:
              return keep(v, l);
            case Parsed::missing:
              ++rows;
              ++s.n_missing;
              return true;
            case Parsed::bad:
              break;
          }
          ++rows;
          error = plain_error(source, l, why, std::string_view(b, n), decimal_comma,
                              s.values.empty() && s.n_missing == 0);
          return false;
        },
        keep);
  };

  const bool ok = run_chunks(cutter, options.threads, parse, [&](Chunk &c) {
    switch (c.kind) {
      case Chunk::Kind::read_error:
        error = c.message;
        return false;
      case Chunk::Kind::long_record:
        error = at(source, line) + "a field longer than " + std::to_string(kMaxRecord >> 20) + " MB";
        return false;
      case Chunk::Kind::records:
        break;
    }
    const std::vector<double> &v = c.sorted;
    if (limit != 0 && s.values.count() + v.size() > limit) {
      if (!serial(c)) return false;
      report_progress(buf, c, rows);
      return true;
    }
    hand_or_append(c, s.values, v.data(), v.size());
    s.n_missing += c.missing[0];
    rows += c.rows;
    if (c.failed) {
      error = plain_error(source, line + c.error_line, c.error_why, c.error_text, decimal_comma,
                          s.values.empty() && s.n_missing == 0);
      return false;
    }
    line += c.lines;
    report_progress(buf, c, rows);
    return true;
  });
  out.rows = rows;
  if (!ok) return false;
  s.values.flush();
  if (s.values.empty()) {
    error = source + ": no values";
    if (s.n_missing > 0) error += " (" + std::to_string(s.n_missing) + " missing)";
    return false;
  }
  return true;
}

}  // namespace

bool read_any(Input &in, const std::string &source, const TableOptions &options, Table &out, std::string &error,
              const Progress *progress) {
  out = Table();
  error.clear();
  Buffer buf(in, options.keep_text ? &out.text : nullptr, progress, options.copy_to);
  if (options.columns.empty()) return read_plain_chunks(buf, source, options, out, error);
  if (options.sep != 0 && options.sep != ',' && options.sep != '\t' && options.sep != ';' && options.sep != ' ') {
    error = source + ": the separator must be ',', tab, ';' or blanks";
    return false;
  }
  return read_table_chunks(buf, source, options, out, error);
}

}  // namespace reading
}  // namespace tarvel_cli
