// output.h - how the tarvel program writes its files: the annotated table
// and the plot.
//
// A file is written whole or not at all: the bytes go to a temporary file
// beside the target, named TARGET.tmp-PID-XXXXXX (PID: the writing
// process), which is flushed to disk and renamed over the target once
// complete (the folder flushed too, so the rename lasts).  A failure, or a
// signal that ends the program (SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE,
// SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGABRT; not the ones the
// program was started with ignored), on any of its threads, leaves the
// target as it was and removes the temporary; a signal then still ends the
// program as it would have, so the exit status names it.  Temporaries
// left by a writer that was killed outright (kill -9, a crash) are removed
// by the next write to the same target: those of this naming, owned by this
// user, whose writing process is gone.
//
// What is kept of an existing target:
//  - a symbolic link stays a link: the chain is followed and the file it
//    ends at is replaced (its temporary lives in that file's folder);
//  - the file's mode, and its owner and group as far as the user may give
//    them (root keeps both; another user keeps the group when a member of it);
//  - a target this user could not write (a read-only file) is refused, as
//    is one with other hard links: replacing it would part it from its
//    other names, which would keep the old content, and writing into it in
//    place would lose the all-or-nothing write.  The message names the link
//    count.
// "-" is standard output, and a target that exists but is not a regular
// file (a terminal, a pipe, /dev/stdout) is written directly, since renaming
// over it would replace the device or the pipe.  An output named *.gz is
// written gzip-compressed at level 1 (see gzip_name; fast, and readable by
// zcat, R and pandas); every other name is plain.
#ifndef TARVEL_CLI_OUTPUT_H
#define TARVEL_CLI_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tarvel_cli {

// Where the body of an output writes its bytes: a file descriptor, the
// bytes plain or gzip-compressed.  put() writes all of s or fails; after a
// failure ok() is false, error() holds its errno and further puts write
// nothing, so a body may write everything and check once.
//
// The bytes are gathered into buffers of kBuffer bytes.  Plain, each is
// written in one call (but the last).  Compressed, each becomes a gzip
// member of its own (level 1), compressed on up to `threads` threads at
// once (kMaxCompressors at most) and written in order: the concatenation
// is one gzip file, which gzip -d, zlib's gzread, R and Python read whole,
// and the same bytes for every number of threads.  Once a buffer is full, the writing (and the
// compression) goes on on threads of the sink's own while the body fills
// the next, so that the body's work and the system's copying of the bytes
// overlap; a failure there shows at a later put or at flush().  flush()
// writes what is gathered and waits for every byte to be written: the owner
// calls it once the body is done, and only then are ok() and error() final.
// A sink dropped without flush() writes nothing more than what its threads
// have begun.
class Sink {
 public:
  static constexpr std::size_t kBuffer = std::size_t{4} << 20;
  static constexpr std::uint64_t kWriteback = std::uint64_t{8} << 20;
  // At most this many threads compress (each holds two buffers): past it
  // the rest of the program, not the compression, sets the pace.
  static constexpr unsigned kMaxCompressors = 8;

  // fd: where the bytes go.  regular: fd is a regular file the owner
  // flushes to disk at the end: its pages are sent to the disk as the
  // writing goes on (every kWriteback bytes, without waiting for them), so
  // that the final flush has little left to wait for.  gzip: compressed, on
  // up to threads threads (at least one).
  explicit Sink(int fd, bool regular = false, bool gzip = false, unsigned threads = 1);
  Sink(const Sink &) = delete;
  Sink &operator=(const Sink &) = delete;
  ~Sink();

  bool put(std::string_view s);
  // put(s) for a buffer the caller is done with, s left empty: uncompressed,
  // a large s is handed to the writing thread as it is (after what was
  // gathered before it), without a copy, and s receives an empty buffer
  // with room the caller may fill again.
  bool put_buffer(std::string &s);
  bool flush();
  bool ok() const { return ok_; }
  int error() const { return errno_; }

 private:
  struct Pipeline;
  bool hand_over(bool last);
  bool fail(int err);

  int fd_;
  bool regular_, gzip_;
  unsigned threads_;
  std::string buffer_;                  // being filled by put()
  std::uint64_t handed_ = 0;            // buffers handed over
  std::unique_ptr<Pipeline> pipeline_;  // started with the first full buffer
  bool alone_ = false;                  // no thread could start: all written here
  bool ok_ = true;
  int errno_ = 0;
};

inline bool put(Sink &out, std::string_view s) { return out.put(s); }
// The same for a C stream (the summary on standard output or error).
bool put(std::FILE *out, std::string_view s);

// What an output holds: writes it to the sink and returns false to stop
// (a write failure, or a failure of its own, e.g. reading the input again).
using OutputBody = std::function<bool(Sink &out)>;

// Whether an output of this name is gzip: it ends in ".gz" (in any case).
bool gzip_name(const std::string &path);

// Whether two paths name the same file: the same device and inode when both
// exist, else the same folder (symbolic links followed) and name.  "-" is
// standard output and matches only "-".
bool same_file(const std::string &a, const std::string &b);

// Writes path ("-": standard output) through body, as described above,
// gzip-compressed when gzip is set (standard output is always plain).  On
// failure returns false with "cannot write WHAT PATH: REASON" in error
// (WHAT names the output, e.g. "the annotated table"); when body itself
// returned false the caller's own message, if it has one, is the one to
// show.  threads: how many threads may compress at once.  The cached pages
// of a regular file being replaced are dropped before the body writes
// (they would be freed at the rename), unless target_read says that the
// body reads the target as it writes (a table annotated in place).
bool write_whole(const std::string &path, const std::string &what, bool gzip, const OutputBody &body,
                 std::string &error, unsigned threads = 1, bool target_read = false);

}  // namespace tarvel_cli

#endif
