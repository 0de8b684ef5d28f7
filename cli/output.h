// output.h - how the tarvel program writes its files: the annotated table
// and the plot.
//
// A file is written whole or not at all: the bytes go to a temporary file
// beside the target, which is renamed over the target once complete and
// flushed to disk.  A failure leaves the target as it was and no temporary
// behind.  "-" is standard output, and a target that exists but is not a
// regular file (a terminal, a pipe, /dev/stdout) is written directly, since
// renaming over it would replace the device or the pipe.
#ifndef TARVEL_CLI_OUTPUT_H
#define TARVEL_CLI_OUTPUT_H

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

struct gzFile_s;

namespace tarvel_cli {

// Where the body of an output writes its bytes: a C stream, or a gzip
// stream.  put() writes all of s or fails; after a failure ok() is false and
// further puts write nothing, so a body may write everything and check once.
class Sink {
 public:
  explicit Sink(std::FILE *plain) : plain_(plain) {}
  explicit Sink(gzFile_s *compressed) : compressed_(compressed) {}
  Sink(const Sink &) = delete;
  Sink &operator=(const Sink &) = delete;

  bool put(std::string_view s);
  bool ok() const { return ok_; }

 private:
  std::FILE *plain_ = nullptr;
  gzFile_s *compressed_ = nullptr;
  bool ok_ = true;
};

inline bool put(Sink &out, std::string_view s) { return out.put(s); }
// The same for a C stream (the summary on standard output or error).
bool put(std::FILE *out, std::string_view s);

// What an output holds: writes it to the sink and returns false to stop
// (a write failure, or a failure of its own, e.g. reading the input again).
using OutputBody = std::function<bool(Sink &out)>;

// Writes path ("-": standard output) through body, as described above.  On
// failure returns false with "cannot write WHAT PATH: REASON" in error
// (WHAT names the output, e.g. "the annotated table").  When body itself
// returned false the caller's own message, if it has one, comes first.
bool write_whole(const std::string &path, const std::string &what, const OutputBody &body, std::string &error);

}  // namespace tarvel_cli

#endif
