// Writing the program's files whole: see output.h.
#include "output.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "replace_file.h"

namespace tarvel_cli {

using tarvel_files::base_of;
using tarvel_files::flush_folder;
using tarvel_files::folder_of;
using tarvel_files::follow_links;
using tarvel_files::refusal_to_replace;
using tarvel_files::remove_stale_temporaries;
using tarvel_files::take_over;
using tarvel_files::temporary_refusal;

namespace {

// Writes all of bytes to fd: a write may take part of them (a pipe, a
// signal), and one that would block (standard output left non-blocking by
// another program) waits until the descriptor takes more.  Returns 0, or
// the errno of the failure.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        struct pollfd p = {fd, POLLOUT, 0};
        if (poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return errno;
    }
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// A stream for gzip members at level 1 (deflateEnd frees it); false when
// memory runs out.
bool deflate_start(z_stream &zs) {
  std::memset(&zs, 0, sizeof zs);
  return deflateInit2(&zs, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

// One gzip member of in into out, with a stream of deflate_start (reset
// here).  Level 1: on tables of
// p-values, digits of little redundancy, it is about four times as fast as
// gzip's default level 6 for a file some 7% larger.  Returns 0, or ENOMEM.
int deflate_member(z_stream &zs, std::string_view in, std::string &out) {
  if (deflateReset(&zs) != Z_OK) return ENOMEM;
  out.resize(deflateBound(&zs, static_cast<uLong>(in.size())));
  zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef *>(&out[0]);
  zs.avail_out = static_cast<uInt>(out.size());
  // The bound holds the whole member: one call finishes it.
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) return ENOMEM;
  out.resize(out.size() - zs.avail_out);
  return 0;
}

}  // namespace

// The threads behind a sink: buffers handed over go into slots in order;
// compressing threads (gzip only) turn each into its member, and one
// writing thread writes the slots in the order they were handed over.  All
// the state is under one lock: each step moves megabytes, so the lock is
// rarely waited for.
struct Sink::Pipeline {
  enum State { empty, full, compressing, ready };
  struct Slot {
    std::string in, out;  // the bytes handed over, and their member
    State state = empty;
    int error = 0;  // the compression's failure
  };

  Pipeline(int fd, bool regular, bool gzip, std::size_t slots)
      : fd(fd), regular(regular), gzip(gzip), slots(slots) {}

  // Starts the writer and the compressing threads; false when none could
  // be started (nothing runs then).
  bool start(unsigned compressors) {
    try {
      writer = std::thread([this] { write_slots(); });
    } catch (const std::exception &) {
      return false;
    }
    for (unsigned k = 0; gzip && k < compressors; ++k) {
      try {
        workers.emplace_back([this] { compress_slots(); });
      } catch (const std::exception &) {
        break;  // fewer threads
      }
    }
    if (gzip && workers.empty()) {
      stop_all();
      return false;
    }
    return true;
  }

  // Takes the buffer as number `seq` once its slot is free (buffer is left
  // empty); the errno of an earlier failure instead, or 0.
  int take(std::string &buffer, std::uint64_t seq) {
    std::unique_lock<std::mutex> lock(m);
    Slot &slot = slots[seq % slots.size()];
    cv.wait(lock, [&] { return slot.state == empty || failed != 0; });
    if (failed != 0) return failed;
    slot.in.swap(buffer);
    slot.state = gzip ? full : ready;
    handed = seq + 1;
    cv.notify_all();
    lock.unlock();
    buffer.clear();
    return 0;
  }

  // Waits until every slot handed over is written; the errno of a failure,
  // or 0.
  int drain() {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return written == handed || failed != 0; });
    return failed;
  }

  void stop_all() {
    {
      std::lock_guard<std::mutex> lock(m);
      stop = true;
    }
    cv.notify_all();
    if (writer.joinable()) writer.join();
    for (std::thread &t : workers) t.join();
    workers.clear();
  }

  void write_slots() {
    std::uint64_t sent = 0, bytes = 0;  // bytes sent to the disk, and written
    std::unique_lock<std::mutex> lock(m);
    for (;;) {
      Slot &slot = slots[written % slots.size()];
      cv.wait(lock, [&] { return stop || (written < handed && slot.state == ready); });
      if (stop) return;
      // After a failure nothing more is written.
      int err = failed != 0 ? failed : slot.error;
      lock.unlock();
      const std::string &bytes_out = gzip ? slot.out : slot.in;
      if (err == 0) err = write_all(fd, bytes_out);
      bytes += bytes_out.size();
#if defined(__linux__)
      // Advice only: a file system without it loses nothing but the overlap.
      if (err == 0 && regular && bytes - sent >= kWriteback) {
        sync_file_range(fd, static_cast<off_t>(sent), static_cast<off_t>(bytes - sent), SYNC_FILE_RANGE_WRITE);
        sent = bytes;
      }
#endif
      lock.lock();
      if (err != 0 && failed == 0) failed = err;
      slot.state = empty;
      slot.error = 0;
      ++written;
      cv.notify_all();
    }
  }

  void compress_slots() {
    z_stream zs;
    const bool made = deflate_start(zs);
    std::unique_lock<std::mutex> lock(m);
    for (;;) {
      Slot *next = nullptr;
      cv.wait(lock, [&] {
        for (std::uint64_t k = written; k < handed && next == nullptr; ++k)
          if (slots[k % slots.size()].state == full) next = &slots[k % slots.size()];
        return stop || next != nullptr;
      });
      if (stop) break;
      next->state = compressing;
      lock.unlock();
      const int err = made ? deflate_member(zs, next->in, next->out) : ENOMEM;
      lock.lock();
      next->error = err;
      next->state = ready;
      cv.notify_all();
    }
    lock.unlock();
    if (made) deflateEnd(&zs);
  }

  const int fd;
  const bool regular, gzip;
  std::mutex m;
  std::condition_variable cv;
  std::vector<Slot> slots;
  std::uint64_t handed = 0, written = 0;  // buffers handed over, and written
  int failed = 0;  // the first failure's errno
  bool stop = false;
  std::thread writer;
  std::vector<std::thread> workers;
};

Sink::Sink(int fd, bool regular, bool gzip, unsigned threads)
    : fd_(fd), regular_(regular), gzip_(gzip), threads_(threads > 0 ? threads : 1) {}

Sink::~Sink() {
  if (pipeline_) pipeline_->stop_all();
}

bool Sink::fail(int err) {
  ok_ = false;
  errno_ = err;
  return false;
}

// Sends the gathered buffer on: to the threads (started with the first full
// buffer), or written here when it is the last and no thread runs (a small
// output starts none), or when no thread could be started.
bool Sink::hand_over(bool last) {
  if (!pipeline_ && !last && !alone_) {
    // A slot for each compressing thread and one being written; two for
    // plain bytes (one written while the next waits).
    const unsigned compressors = std::min(threads_, kMaxCompressors);
    std::unique_ptr<Pipeline> p(new Pipeline(fd_, regular_, gzip_, gzip_ ? compressors + 1 : 2));
    if (p->start(compressors))
      pipeline_ = std::move(p);
    else
      alone_ = true;
  }
  if (pipeline_) {
    const int err = pipeline_->take(buffer_, handed_);
    if (err != 0) return fail(err);
    ++handed_;
    return true;
  }
  int err = 0;
  if (gzip_) {
    z_stream zs;
    std::string member;
    if (!deflate_start(zs)) return fail(ENOMEM);
    err = deflate_member(zs, buffer_, member);
    deflateEnd(&zs);
    if (err == 0) err = write_all(fd_, member);
  } else {
    err = write_all(fd_, buffer_);
  }
  buffer_.clear();
  ++handed_;
  return err == 0 ? true : fail(err);
}

bool Sink::put(std::string_view s) {
  // Buffers of exactly kBuffer bytes, whatever the pieces: the members of
  // a compressed output do not depend on how the body cut its bytes.
  while (ok_ && !s.empty()) {
    if (buffer_.capacity() < kBuffer) buffer_.reserve(kBuffer);
    const std::size_t n = std::min(s.size(), kBuffer - buffer_.size());
    buffer_.append(s.data(), n);
    s.remove_prefix(n);
    if (buffer_.size() == kBuffer && !hand_over(false)) return false;
  }
  return ok_;
}

bool Sink::put_buffer(std::string &s) {
  // Compressed, the members are cut at kBuffer bytes whatever the pieces;
  // a small piece is gathered.
  if (gzip_ || s.size() < kBuffer / 8) {
    const bool ok = put(s);
    s.clear();
    return ok;
  }
  if (!ok_) {
    s.clear();
    return false;
  }
  // What was gathered goes first, then s as a buffer of its own.
  if (!buffer_.empty() && !hand_over(false)) {
    s.clear();
    return false;
  }
  buffer_.swap(s);  // s takes the empty buffer and its room
  const bool ok = hand_over(false);
  buffer_.clear();
  return ok;
}

bool Sink::flush() {
  if (!ok_) return false;
  // A compressed output of no bytes is still one (empty) member.
  if ((!buffer_.empty() || (gzip_ && handed_ == 0)) && !hand_over(true)) return false;
  if (pipeline_) {
    const int err = pipeline_->drain();
    if (err != 0) return fail(err);
  }
  return true;
}

bool put(std::FILE *out, std::string_view s) { return std::fwrite(s.data(), 1, s.size(), out) == s.size(); }

bool gzip_name(const std::string &path) {
  const std::size_t n = path.size();
  return n > 3 && path[n - 3] == '.' && std::tolower(static_cast<unsigned char>(path[n - 2])) == 'g' &&
         std::tolower(static_cast<unsigned char>(path[n - 1])) == 'z';
}

namespace {

// The temporary being written, for the signal handler: its path in a fixed
// buffer (the handler may not allocate) and whether there is one.  Set and
// cleared only with the signals blocked, so the handler never sees half a
// path.
char g_temporary[PATH_MAX];
volatile sig_atomic_t g_have_temporary = 0;

constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGPIPE, SIGALRM,
                                  SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGABRT};

extern "C" void remove_temporary_and_die(int sig) {
  // Only async-signal-safe calls here: unlink, sigaction, raise.  The signal
  // is blocked while the handler runs; raised again with the default action,
  // it ends the program as soon as the handler returns.
  if (g_have_temporary != 0) unlink(g_temporary);
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
}

sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEndingSignals) sigaddset(&set, sig);
  return set;
}

// The signals blocked for as long as it lives.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    const sigset_t set = ending_signals();
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsBlocked(const SignalsBlocked &) = delete;
  SignalsBlocked &operator=(const SignalsBlocked &) = delete;

 private:
  sigset_t old_;
};

// The handler installed for as long as it lives, on every ending signal the
// program was not started with ignored (nohup keeps its meaning).
class SignalHandlers {
 public:
  SignalHandlers() {
    struct sigaction act;
    std::memset(&act, 0, sizeof act);
    act.sa_handler = remove_temporary_and_die;
    sigemptyset(&act.sa_mask);
    for (int sig : kEndingSignals) sigaddset(&act.sa_mask, sig);
    for (std::size_t i = 0; i < kCount; ++i) {
      installed_[i] = false;
      if (sigaction(kEndingSignals[i], nullptr, &old_[i]) != 0 || old_[i].sa_handler == SIG_IGN) continue;
      installed_[i] = sigaction(kEndingSignals[i], &act, nullptr) == 0;
    }
  }
  ~SignalHandlers() {
    for (std::size_t i = 0; i < kCount; ++i)
      if (installed_[i]) sigaction(kEndingSignals[i], &old_[i], nullptr);
  }
  SignalHandlers(const SignalHandlers &) = delete;
  SignalHandlers &operator=(const SignalHandlers &) = delete;

 private:
  static constexpr std::size_t kCount = sizeof kEndingSignals / sizeof kEndingSignals[0];
  struct sigaction old_[kCount];
  bool installed_[kCount];
};

// A temporary file beside the target, removed unless committed: on every
// return, exception or ending signal.
class Temporary {
 public:
  // Creates FOLDER/BASE.tmp-PID-XXXXXX; false with errno set on failure.
  bool create(const std::string &folder, const std::string &base) {
    path_ = folder + "/" + base + ".tmp-" + std::to_string(getpid()) + "-XXXXXX";
    if (path_.size() >= sizeof g_temporary) {
      errno = ENAMETOOLONG;
      return false;
    }
    SignalsBlocked blocked;
    fd_ = mkstemp(path_.data());
    if (fd_ < 0) return false;
    std::memcpy(g_temporary, path_.c_str(), path_.size() + 1);
    g_have_temporary = 1;
    return true;
  }
  int fd() const { return fd_; }
  // Renames the temporary over target; false with errno set on failure.
  bool commit(const std::string &target) {
    SignalsBlocked blocked;
    if (std::rename(path_.c_str(), target.c_str()) != 0) return false;
    g_have_temporary = 0;
    committed_ = true;
    return true;
  }
  ~Temporary() {
    const int saved = errno;
    if (fd_ >= 0) close(fd_);
    if (fd_ >= 0 && !committed_) {
      SignalsBlocked blocked;
      unlink(path_.c_str());
      g_have_temporary = 0;
    }
    errno = saved;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool committed_ = false;
};

// Writes body to fd, plain or compressed on up to threads threads; fd
// stays open (regular: a regular file, flushed to disk by the caller).
// False with reason set on a failure: the sink's errno when it failed, else
// the errno the body left (which may have failed for a reason of its own).
bool write_body(int fd, bool regular, bool gzip, unsigned threads, const OutputBody &body, std::string &reason) {
  Sink sink(fd, regular, gzip, threads);
  const bool ok = body(sink) && sink.flush();
  if (!ok) {
    const int err = !sink.ok() && sink.error() != 0 ? sink.error() : errno;
    reason = std::strerror(err != 0 ? err : EIO);
  }
  return ok;
}

// Asks the kernel to drop the cached pages of the file about to be
// replaced.  Its content goes at the rename anyway; dropped first, the
// memory it held takes the new content as it is written, where otherwise
// the old and the new copy are cached side by side until the rename and
// the new one takes pages the system may not have at hand (other files'
// cache evicted, the input's among them; on a virtual machine whose memory
// is backed lazily, pages never touched are several times as slow to get).
// Only clean pages go: nothing of the file is lost, and a failed write
// leaves it whole, read from the disk next time.  Advice only: a file that
// cannot be opened for reading keeps its pages.
void drop_cached_pages(const std::string &target) {
#if defined(POSIX_FADV_DONTNEED)
  const int fd = open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
#else
  (void)target;
#endif
}

}  // namespace

bool same_file(const std::string &a, const std::string &b) {
  if (a == "-" || b == "-") return a == b;
  struct stat sa, sb;
  const bool ea = stat(a.c_str(), &sa) == 0, eb = stat(b.c_str(), &sb) == 0;
  if (ea && eb) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (ea != eb) return false;
  std::string fa, fb;
  if (!follow_links(a, fa) || !follow_links(b, fb)) return a == b;
  if (base_of(fa) != base_of(fb)) return false;
  char ra[PATH_MAX], rb[PATH_MAX];
  if (realpath(folder_of(fa).c_str(), ra) == nullptr || realpath(folder_of(fb).c_str(), rb) == nullptr)
    return fa == fb;
  return std::strcmp(ra, rb) == 0;
}

bool write_whole(const std::string &path, const std::string &what, bool gzip, const OutputBody &body,
                 std::string &error, unsigned threads, bool target_read) {
  const std::string label = "cannot write " + what + (path == "-" ? "" : " " + path) + ": ";
  std::string reason;
  if (path == "-") {
    // What the program printed before goes first; the table then goes to
    // the descriptor in large writes, past stdio's buffer.
    if (std::fflush(stdout) != 0) {
      error = label + std::strerror(errno);
      return false;
    }
    if (write_body(STDOUT_FILENO, false, false, 1, body, reason)) return true;
    error = label + reason;
    return false;
  }
  struct stat existing;
  const bool exists = stat(path.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
      error = label + std::strerror(errno);
      return false;
    }
    const bool ok = write_body(fd, false, gzip, threads, body, reason);
    const int saved = errno;
    if (close(fd) != 0 && ok) {
      error = label + std::strerror(errno);
      return false;
    }
    errno = saved;
    if (!ok) error = label + reason;
    return ok;
  }

  // The file to replace: the end of a chain of links.
  std::string target;
  if (!follow_links(path, target)) {
    error = label + std::strerror(errno);
    return false;
  }
  if (exists) {
    const std::string refusal = refusal_to_replace(target, existing);
    if (!refusal.empty()) {
      error = label + refusal;
      return false;
    }
  }
  const std::string folder = folder_of(target), base = base_of(target);
  remove_stale_temporaries(folder, base);
  if (exists && !target_read) drop_cached_pages(target);

  SignalHandlers handlers;
  Temporary tmp;
  if (!tmp.create(folder, base)) {
    error = label + temporary_refusal(folder, errno);
    return false;
  }
  if (!write_body(tmp.fd(), true, gzip, threads, body, reason)) {
    error = label + reason;
    return false;
  }
  const mode_t mode = take_over(tmp.fd(), exists, existing);
  if (fchmod(tmp.fd(), mode) != 0 || fsync(tmp.fd()) != 0 || !tmp.commit(target)) {
    error = label + std::strerror(errno);
    return false;
  }
  flush_folder(folder);
  return true;
}

}  // namespace tarvel_cli
