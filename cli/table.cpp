// Reading p-values from tables and from plain numbers (see table.h).
//
// The input is decoded (gzip when it starts with gzip's magic bytes) into a
// buffer that the header and the lines before it are read from; the rest
// is cut into chunks of whole records that threads parse at once and the
// calling thread merges in input order (table/reader.cpp).  Records (a
// line, or several when a quoted field spans lines) are split in place: a
// field is a view into the bytes read, and only the requested fields are
// converted.
//
// The pieces: table/lexer.* splits records and fields, table/dialect.*
// settles the separator, decimal commas and row names, table/columns.cpp
// finds the requested columns, table/values.* reads a field as a p-value
// and holds the values of a series, table/records.h steps through a
// table's records for every pass (the header read by its Engine, the rows
// of a chunk by reader.cpp, the second pass of for_each_record by Replay,
// below), table/reader.* cuts, parses and merges the chunks of a read and
// of the chunked second pass, and table/plain.* reads plain numbers.
#include "table.h"

#include "input.h"
#include "table/buffer.h"
#include "table/dialect.h"
#include "table/lexer.h"
#include "table/groups.h"
#include "table/plain.h"
#include "table/reader.h"
#include "table/records.h"
#include "table/text.h"
#include "table/values.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

namespace tarvel_cli {

namespace {

using namespace reading;

// ---- the second pass ------------------------------------------------------------

// The handler of for_each_record for a table.
class Replay {
 public:
  Replay(const Table &table, const RecordSink &sink, const std::string &source, std::string &error,
         const Engine &engine, const TableOptions &options)
      : table_(table), sink_(sink), source_(source), error_(error), engine_(engine), options_(options),
        names_(table.group_names), groups_(names_) {
    groups_.index_existing();
    const std::size_t n = table.column_names.size() * table.group_names.size();
    next_.assign(n, 0);
    index_.assign(table.column_names.size(), kNone);
  }

  bool other(const char *record, std::size_t size, int eol) {
    return sink_(std::string_view(record, size), kLineEnds[eol], RecordKind::other, 0, nullptr);
  }

  bool header(const char *record, std::size_t size, int eol, const Layout &layout) {
    layout_ = &layout;
    if (layout.sep != table_.sep || layout.row_names != table_.row_names ||
        layout.decimal_comma != table_.decimal_comma || layout.wanted.size() != table_.column_names.size())
      return changed();
    return sink_(std::string_view(record, size), kLineEnds[eol], RecordKind::header, 0, nullptr);
  }

  bool row(const char *record, std::size_t size, int eol, const Fields &fields, std::uint64_t line) {
    std::size_t g = 0;
    if (layout_->group_field != kNone) {
      g = groups_.find(field_text(fields[layout_->group_field], scratch_), false);
      if (g == kNone) return changed();
    }
    const std::size_t groups = table_.group_names.size();
    for (std::size_t c = 0; c < index_.size(); ++c) {
      const Field &f = fields[layout_->wanted[c]];
      double v = 0.0;
      const char *why = nullptr;
      const std::string_view text = f.escaped ? field_text(f, scratch_) : view(f);
      switch (parse_value(text.data(), text.size(), layout_->decimal_comma, v, why)) {
        case Parsed::value: {
          std::size_t &next = next_[c * groups + g];
          const Series &s = table_.series[c * groups + g];
          if (next >= s.values.count() || (s.values.held() && !(s.values[next] == v))) return changed();
          if (!s.values.held() && options_.replayed) options_.replayed(c * groups + g, v);
          index_[c] = next++;
          break;
        }
        case Parsed::missing:
          index_[c] = kNone;
          break;
        case Parsed::bad:
          error_ = at(source_, line + lines_before(record, f.data)) + why + ": " + quoted(text) +
                   in_column(table_.column_names[c]);
          return false;
      }
    }
    return sink_(std::string_view(record, size), kLineEnds[eol], RecordKind::row, g, index_.data());
  }

  bool complete() {
    for (std::size_t i = 0; i < next_.size(); ++i)
      if (next_[i] != table_.series[i].values.count()) return changed();
    return true;
  }

 private:
  bool changed() {
    error_ = source_ + ": the input changed since it was read";
    return false;
  }

  const Table &table_;
  const RecordSink &sink_;
  const std::string &source_;
  std::string &error_;
  const Engine &engine_;
  const TableOptions &options_;
  std::vector<std::string> names_;
  Groups groups_;
  const Layout *layout_ = nullptr;
  std::vector<std::size_t> next_, index_;
  std::string scratch_;
};


bool replay_any(Input &in, const std::string &source, const TableOptions &options, const Table &table,
                const RecordSink &sink, std::string &error) {
  error.clear();
  Buffer buf(in, nullptr, nullptr);
  if (options.columns.empty()) return replay_plain(buf, source, table, sink, options.replayed, error);
  Engine engine(buf, source, options, error);
  Layout layout;
  Replay replay(table, sink, source, error, engine, options);
  if (!engine.run(replay, layout)) return false;
  return replay.complete();
}

}  // namespace

bool read_table(const std::string &path, const std::string &source_name, const TableOptions &options, Table &out,
                std::string &error, const Progress &progress) {
  Input in(options.threads == 0 ? 1 : options.threads);
  if (!in.open_file(path, source_name, error, options.read_from)) return false;
  if (!read_any(in, source_name, options, out, error, progress ? &progress : nullptr)) return false;
  out.gzip = in.gzip();
  return true;
}

bool read_table_text(std::string_view text, const std::string &source_name, const TableOptions &options, Table &out,
                     std::string &error) {
  Input in(options.threads == 0 ? 1 : options.threads);
  in.open_memory(text, source_name);
  if (!read_any(in, source_name, options, out, error, nullptr)) return false;
  out.gzip = in.gzip();
  return true;
}

// Opens the input of read_table once more for a second pass: the kept
// text, or the file (standard input only through its copy).
static bool open_again(Input &in, const std::string &path, const std::string &source_name, const TableOptions &options,
                       const Table &table, std::string &error) {
  if (options.keep_text) {
    in.open_memory(table.text, source_name);
  } else {
    if (path == "-" && options.read_from < 0) {
      error = source_name + ": standard input cannot be read twice: read it with the text kept";
      return false;
    }
    if (!in.open_file(path, source_name, error, options.read_from)) return false;
  }
  return true;
}

bool for_each_record(const std::string &path, const std::string &source_name, const TableOptions &options,
                     const Table &table, const RecordSink &sink, std::string &error) {
  Input in(options.threads == 0 ? 1 : options.threads);
  if (!open_again(in, path, source_name, options, table, error)) return false;
  return replay_any(in, source_name, options, table, sink, error);
}

bool for_each_record_chunked(const std::string &path, const std::string &source_name, const TableOptions &options,
                             const Table &table, ChunkSink &sink, unsigned threads, std::string &error) {
  // A table in chunks on the threads, unless values that were drained are
  // to be handed back in input order (TableOptions::replayed).
  bool drained = false;
  for (const Series &s : table.series) drained = drained || !s.values.held();
  if (!options.columns.empty() && !(drained && options.replayed)) {
    Input in(options.threads == 0 ? 1 : options.threads);
    if (!open_again(in, path, source_name, options, table, error)) return false;
    return replay_chunks(in, source_name, options, table, sink, threads == 0 ? 1 : threads, error);
  }
  // Otherwise on the calling thread, a buffer of about a megabyte at a time.
  std::string out, why;
  bool stopped = false, write_failed = false;
  const bool ok = for_each_record(
      path, source_name, options, table,
      [&](std::string_view record, std::string_view line_end, RecordKind kind, std::size_t group,
          const std::size_t *index) {
        if (!sink.format(record, line_end, kind, group, index, out, why)) {
          stopped = true;
          return false;
        }
        if (out.size() >= kChunk) {
          if (!sink.write(out)) {
            write_failed = true;
            return false;
          }
          out.clear();
        }
        return true;
      },
      error);
  if (stopped) {
    error = why;
    return false;
  }
  if (!ok || write_failed) return false;
  if (!out.empty() && !sink.write(out)) {
    error.clear();
    return false;
  }
  return true;
}

}  // namespace tarvel_cli
