// table.h - reading p-values from the tables users bring: plain numbers, or
// one or more columns of a delimited table (comma, tab, semicolon with or
// without decimal commas, runs of blanks), optionally split into groups by
// another column.  gzip input is recognised by its magic bytes.  A field
// that starts with a double quote is quoted: separators and line ends inside
// it are text, and a quote inside is written doubled ("") or after a
// backslash (\", R's write.table default), both read as one quote.
//
// Reading never guesses silently: a row with a different number of fields
// than the table, a requested name that occurs twice in the header, an
// unknown or ambiguous column, a field that is not a p-value, all stop the
// read with a message naming the source, the line and the field.
#ifndef TARVEL_CLI_TABLE_H
#define TARVEL_CLI_TABLE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel_cli {

// At most this many values in one requested column (over all groups) are
// held in memory by default (800 MB of doubles); see TableOptions::max_values.
constexpr std::size_t kMaxReadValues = 100000000;

class Drain;

struct TableOptions {
  // Columns to read, by header name (exact match first, then a unique
  // case-insensitive match) or 1-based index (all digits).  Indices count
  // the header's named columns: when the table has row names, the row-name
  // column is not a column, and index 1 is the first named one.  Empty: the
  // input is plain numbers separated by white space, no header.
  std::vector<std::string> columns;
  // The column whose values name the groups (resolved as columns are);
  // empty: one group.  The field is taken as text, quotes removed; a row
  // whose group field is empty belongs to the group "".
  std::string group_by;
  // The field separator: 0 to detect it from the header and the first rows;
  // ',', '\t', ';' or ' ' (one or more blanks, leading and trailing blanks
  // ignored) to force it.
  //
  // Detection splits the header and the first data rows (up to 20, within
  // the first megabyte) at each candidate in the order tab, semicolon,
  // comma, blanks, and takes the first that gives every one of those rows
  // the same field count, more than one, and the header that count or one
  // fewer (R's row names, see Table::row_names); a candidate that leaves
  // the header whole is taken only when no other fits.  When none fits
  // every row, the one that splits the header and fits the most rows from
  // the first on is used, else the first of tab, semicolon, comma found in
  // those lines, else blanks when they split the header (comma when they do
  // not), and the first row whose count differs is reported.  A header line
  // that ends in CR alone (old Mac line ends) is refused with the advice to
  // convert the file.  In a comma-separated table, rows with one field more than
  // the header are not taken for row names when each holds what reads as a
  // number split at a decimal comma ("0", "5"): that file is refused.
  char sep = 0;
  // Decimal commas in numbers ("0,5"): -1 to detect (a semicolon table
  // whose first rows hold a number written with a decimal comma), 0 never,
  // 1 always.  With decimal commas a number holding a '.' is refused.  In
  // plain numbers only 1 turns them on.
  int decimal_comma = -1;
  // Keep the (decompressed) input in Table::text, for a second pass over
  // standard input.
  bool keep_text = false;
  // At most this many values held in one requested column (over all
  // groups); past it the read fails with Table::over_limit set.  0: no
  // limit.  Values sent to a drain are not held and not limited.
  std::uint64_t max_values = kMaxReadValues;
  // When set, called once for each series as the reader creates it (its
  // column and group): a drain for its values, or null to hold them.
  std::function<Drain *(std::size_t column, std::size_t group)> drain;
  // Standard input read once and again: the first read writes its decoded
  // bytes to the file copy_to (an open descriptor); later reads of "-" read
  // them back from read_from, from its start.  -1: not used.
  int copy_to = -1;
  int read_from = -1;
  // for_each_record hands every value of a series whose values were
  // drained (Values::held() false) to this, with the series' index into
  // Table::series, in input order: it cannot compare them with values it
  // does not hold, so the caller checks them against what it kept.
  std::function<void(std::size_t series, double v)> replayed;
  // Threads that may split and parse the input at once, and inflate a
  // bgzip file or read a gzip file ahead (1: the calling thread alone).  The result is the same for every number, errors and
  // their line numbers included.
  unsigned threads = 1;
  // The size of the chunks the input is cut into, at record boundaries, to
  // be parsed at once: 0 for the reader's own (a few megabytes).  A small
  // size cuts even a short input into many chunks (for tests).
  std::size_t chunk_bytes = 0;
};

// Where the values of a series go when they are not kept: batches of at
// most Values::kBatch values, in input order (the reader's validation
// done), handed over as they fill and once more at the end of the read.
//
// A drain for which the order does not matter (any_order() true: a tally,
// which is the same tally for every order and split of its values) is
// handed the values of each chunk of the input by take_any, on the threads
// that parse the input, several chunks at once and in any order, as soon
// as the chunk is known to be read without error up to them; the values
// the reader reads again on its own thread (near a limit) and the last
// batch still come through take, which such a drain must then also make
// safe to call while take_any runs.  The values are still validated as
// for take, and when the read succeeds every value has been handed over
// exactly once, by one of the two, before read_table returns; after a
// failed read the drain holds an unspecified part of them.
class Drain {
 public:
  virtual ~Drain() = default;
  virtual void take(const double *p, std::size_t n) = 0;
  virtual bool any_order() const { return false; }
  virtual void take_any(const double *p, std::size_t n) { take(p, n); }
};

// The values of one series: one block of doubles grown by realloc, so that
// a large array grows in place (glibc moves large blocks by remapping their
// pages) and holds about 8 bytes per value at any time, where a vector's
// growth by copying would briefly need three times that.  Contiguous:
// data() and size() are what the estimators take.
//
// With a drain (set_drain, before the first value) the block is one batch:
// when it is full its values go to the drain and it starts over, so that
// memory stays bounded whatever the number of values; count() is then the
// number of values seen, size() those not yet drained.
class Values {
 public:
  static constexpr std::size_t kBatch = 4096;

  Values() = default;
  Values(const Values &other);
  Values &operator=(const Values &other);
  Values(Values &&other) noexcept
      : data_(other.data_), size_(other.size_), capacity_(other.capacity_), drain_(other.drain_),
        drained_(other.drained_), any_order_(other.any_order_) {
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
    other.drain_ = nullptr;
    other.drained_ = 0;
    other.any_order_ = false;
  }
  Values &operator=(Values &&other) noexcept;
  ~Values();

  const double *data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  // Every value seen, drained or held.
  std::uint64_t count() const noexcept { return drained_ + size_; }
  bool empty() const noexcept { return count() == 0; }
  // Whether every value seen is held (no drain).
  bool held() const noexcept { return drain_ == nullptr; }
  const double *begin() const noexcept { return data_; }
  const double *end() const noexcept { return data_ + size_; }
  double operator[](std::size_t i) const noexcept { return data_[i]; }
  std::vector<double> to_vector() const { return std::vector<double>(begin(), end()); }

  // Appends v; throws std::bad_alloc when memory runs out.
  void push_back(double v) {
    if (size_ == capacity_) grow();
    data_[size_++] = v;
  }
  // Appends n values (through the drain, when there is one).
  void append(const double *p, std::size_t n);
  // Frees the block.
  void clear() noexcept;

  // Sends the values to d from now on (d outlives the values, and its
  // any_order() does not change while it takes them).
  void set_drain(Drain *d) {
    drain_ = d;
    any_order_ = d != nullptr && d->any_order();
  }
  // Hands the values not yet drained to the drain.
  void flush();
  // The drain, and the count of n values handed to it directly
  // (Drain::take_any) rather than through this batch.
  Drain *drain() const noexcept { return drain_; }
  bool any_order() const noexcept { return any_order_; }
  void handed(std::uint64_t n) noexcept { drained_ += n; }

 private:
  void grow();
  double *data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  Drain *drain_ = nullptr;
  std::uint64_t drained_ = 0;
  bool any_order_ = false;  // drain_->any_order()
};

// The values of one column within one group, in input order: NaN-free,
// with the count of missing fields (empty, NA, NaN in any case) left out.
struct Series {
  std::size_t column = 0;  // index into Table::column_names
  std::size_t group = 0;   // index into Table::group_names
  Values values;
  std::size_t n_missing = 0;
};

// At most this many groups: a group column with more distinct values is
// almost surely the wrong column, and each group holds a series per column.
constexpr std::size_t kMaxGroups = 100000;

struct Table {
  // The requested columns as the header names them; {""} for plain numbers.
  std::vector<std::string> column_names;
  // Every named column of the header, in order; empty for plain numbers.
  std::vector<std::string> header_names;
  std::vector<std::string> group_names;   // in order of first appearance; {""} without groups
  // One series per (column, group), column-major: series[c * groups + g].
  std::vector<Series> series;
  std::uint64_t rows = 0;  // data rows read (for plain numbers: the fields read, missing ones included)
  char sep = 0;            // the separator used (0 for plain numbers)
  bool decimal_comma = false;
  // R's convention of write.table and write.csv: the header had one field
  // fewer than the rows, or an empty first field.  The first field of each
  // row is then its name, and the header's names belong to the fields after it.
  bool row_names = false;
  std::string text;        // the input (decompressed), when TableOptions::keep_text was set
  bool gzip = false;       // the input was gzip
  // The read failed because a column held more than TableOptions::max_values.
  bool over_limit = false;
};

// Called now and then while reading, with the bytes and rows read so far.
using Progress = std::function<void(std::uint64_t bytes, std::uint64_t rows)>;

// Reads path ("-" for standard input), named source_name in messages
// (e.g. "<stdin>"), into out.  On failure returns false with a one-line
// message "SOURCE:LINE: ..." (or "SOURCE: ..." when no line applies) in
// error; out is then unspecified.  Values must be finite decimal numbers in
// [0, 1]: "0", "1", "0.5", ".5", "1e-5"; a leading '+', hexadecimal and
// infinities are refused, and nothing is clamped.  A message about a field
// names its column.  Every requested column must hold at least one value
// (a group may hold none: the caller checks the series it uses).  Peak
// memory: the values (8 bytes each) plus the chunks in flight (a few
// megabytes each, two per thread, each with the values read from it), and
// more only for a single record longer than a chunk.  Throws std::bad_alloc
// when memory runs out.
bool read_table(const std::string &path, const std::string &source_name, const TableOptions &options, Table &out,
                std::string &error, const Progress &progress = nullptr);

// The same from text in memory (for tests and fuzzing; gzip is recognised
// here too).
bool read_table_text(std::string_view text, const std::string &source_name, const TableOptions &options, Table &out,
                     std::string &error);

// --annotate reads the input a second time: for every record of it (a
// physical line, or several for a quoted field that spans lines) in order,
// for_each_record calls sink(record, line_end, kind, group, index):
//  - record: the text without its line end (the UTF-8 byte order mark of the
//    first line excluded), line_end: "\n", "\r\n" or "" at the end of input;
//  - kind: the header, a data row, or another line (comment, blank) to copy;
//  - for a data row, group: its index into Table::group_names, and
//    index[c]: the position of its value in the series of requested column c
//    within that group, or SIZE_MAX when the field was missing.
// options and table must be those of the read_table call that read the
// input.  Plain numbers are lines: a line with one field is a row, one with
// none another line, and a line with several is an error here.
// The sink returns false to stop (a write failure); for_each_record then
// returns false with error left empty.  A read failure returns false with a
// message.  Standard input cannot be read twice: read it with
// TableOptions::keep_text and the kept text is used.
enum class RecordKind { header, row, other };
using RecordSink = std::function<bool(std::string_view record, std::string_view line_end, RecordKind kind,
                                      std::size_t group, const std::size_t *index)>;
bool for_each_record(const std::string &path, const std::string &source_name, const TableOptions &options,
                     const Table &table, const RecordSink &sink, std::string &error);

// The same pass for output written from every record: the records are cut
// into chunks of consecutive records, and each chunk is formatted into a
// buffer of its own, several chunks at once on up to threads threads.  The
// buffers are handed to write() in input order, on the calling thread, so
// the output is the same bytes whatever the number of threads.
class ChunkSink {
 public:
  virtual ~ChunkSink() = default;
  // Appends the output of one record (the arguments as for a RecordSink)
  // to out.  Called for the records of one chunk in order on one thread,
  // and for other chunks on other threads at the same time: it may read
  // shared state but writes only out and why.  Returns false to stop the
  // pass, with a message in why (or why left empty).
  virtual bool format(std::string_view record, std::string_view line_end, RecordKind kind, std::size_t group,
                      const std::size_t *index, std::string &out, std::string &why) const = 0;
  // Writes the output of consecutive records; false stops the pass (a
  // write failure; for_each_record_chunked then returns false with error
  // left empty).
  virtual bool write(std::string_view text) = 0;
  // The same for a buffer its owner is done with: the sink may take its
  // bytes rather than copy them, and leaves text empty (perhaps with room
  // of its own, which the owner may fill again).  By default write(text).
  virtual bool write_buffer(std::string &text) {
    const bool ok = write(text);
    text.clear();
    return ok;
  }
};
// Returns false when the read fails (a message in error), when format
// stops (its why in error) or when write fails (error empty).
bool for_each_record_chunked(const std::string &path, const std::string &source_name, const TableOptions &options,
                             const Table &table, ChunkSink &sink, unsigned threads, std::string &error);

}  // namespace tarvel_cli

#endif
