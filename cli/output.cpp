// Writing the program's files whole: see output.h.
#include "output.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <cstring>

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

// The thread that writes a full buffer while the body fills the next: it
// takes one buffer at a time (full set), writes it, and reports the errno
// of a failure (0 when all went out).
struct Sink::Writer {
  std::mutex m;
  std::condition_variable cv;
  std::string full;
  bool busy = false, stop = false;
  int failed = 0;
  std::thread thread;

  void run(Sink &sink) {
    std::unique_lock<std::mutex> lock(m);
    for (;;) {
      cv.wait(lock, [&] { return busy || stop; });
      if (!busy) return;
      lock.unlock();
      // Only this thread writes to the descriptor while it runs.
      const int err = failed != 0 ? failed : sink.write_out(full);
      lock.lock();
      failed = err;
      busy = false;
      cv.notify_all();
    }
  }
  // Waits until the buffer before is written; its failure's errno, or 0.
  int wait() {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return !busy; });
    return failed;
  }
};

Sink::Sink(int fd, bool regular) : fd_(fd), regular_(regular) {}
Sink::Sink(gzFile_s *compressed) : compressed_(compressed) {}

Sink::~Sink() {
  if (!writer_) return;
  {
    std::lock_guard<std::mutex> lock(writer_->m);
    writer_->stop = true;
  }
  writer_->cv.notify_all();
  writer_->thread.join();
}

bool Sink::fail(int err) {
  ok_ = false;
  errno_ = err;
  return false;
}

// Writes all of bytes: a write may take part of them (a pipe, a signal),
// and one that would block (standard output left non-blocking by another
// program) waits until the descriptor takes more.  Returns 0, or the errno
// of the failure.
int Sink::write_out(std::string_view bytes) {
  if (compressed_ != nullptr) {
    // gzwrite takes an unsigned count: large pieces go in slices.
    constexpr std::size_t kSlice = std::size_t{1} << 30;
    while (!bytes.empty()) {
      const unsigned n = static_cast<unsigned>(bytes.size() < kSlice ? bytes.size() : kSlice);
      if (gzwrite(compressed_, bytes.data(), n) != static_cast<int>(n)) {
        int zerr = Z_OK;
        gzerror(compressed_, &zerr);
        return zerr == Z_ERRNO && errno != 0 ? errno : EIO;
      }
      bytes.remove_prefix(n);
    }
    return 0;
  }
  while (!bytes.empty()) {
    const ssize_t n = write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        struct pollfd p = {fd_, POLLOUT, 0};
        if (poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return errno;
    }
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
    written_ += static_cast<std::uint64_t>(n);
  }
#if defined(__linux__)
  // Advice only: a file system without it loses nothing but the overlap.
  if (regular_ && written_ - sent_ >= kWriteback) {
    sync_file_range(fd_, static_cast<off_t>(sent_), static_cast<off_t>(written_ - sent_), SYNC_FILE_RANGE_WRITE);
    sent_ = written_;
  }
#endif
  return 0;
}

// Sends the gathered buffer on: to the writer thread (started with the
// first full buffer), which takes it once it has written the one before;
// written here when no thread could be started.
bool Sink::hand_over() {
  if (!writer_ && !no_writer_) {
    try {
      std::unique_ptr<Writer> w(new Writer);
      w->thread = std::thread([this, raw = w.get()] { raw->run(*this); });
      writer_ = std::move(w);
    } catch (const std::exception &) {
      no_writer_ = true;
    }
  }
  if (!writer_) {
    const int err = write_out(buffer_);
    buffer_.clear();
    return err == 0 ? true : fail(err);
  }
  const int err = writer_->wait();
  if (err != 0) return fail(err);
  {
    std::lock_guard<std::mutex> lock(writer_->m);
    writer_->full.swap(buffer_);
    writer_->busy = true;
  }
  writer_->cv.notify_all();
  buffer_.clear();
  return true;
}

bool Sink::put(std::string_view s) {
  if (!ok_ || s.empty()) return ok_;
  if (!buffer_.empty() && buffer_.size() + s.size() > kBuffer && !hand_over()) return false;
  if (buffer_.capacity() < kBuffer) buffer_.reserve(kBuffer);
  buffer_.append(s);
  return buffer_.size() < kBuffer || hand_over();
}

bool Sink::flush() {
  if (!ok_) return ok_;
  if (writer_) {
    if (!buffer_.empty() && !hand_over()) return false;
    const int err = writer_->wait();
    return err == 0 ? true : fail(err);
  }
  const int err = write_out(buffer_);
  buffer_.clear();
  return err == 0 ? true : fail(err);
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

// The reason of a failed write: the sink's errno when it failed, else the
// errno left by the body (which may have failed for a reason of its own).
std::string failure_reason(const Sink &sink, int saved) {
  const int err = !sink.ok() && sink.error() != 0 ? sink.error() : saved;
  return std::strerror(err != 0 ? err : EIO);
}

// Writes body to fd, plain or through gzip; fd stays open (regular: a
// regular file, flushed to disk by the caller).  False with reason set on a
// failure.
bool write_body(int fd, bool regular, bool gzip, const OutputBody &body, std::string &reason) {
  if (!gzip) {
    Sink sink(fd, regular);
    const bool ok = body(sink) && sink.flush();
    if (!ok) reason = failure_reason(sink, errno);
    return ok;
  }
  const int copy = dup(fd);
  if (copy < 0) {
    reason = std::strerror(errno);
    return false;
  }
  // Level 1: on tables of p-values (digits of little redundancy) it is
  // about four times as fast as gzip's default level 6 for a file some
  // 7% larger.  zlib writes its output in pieces of twice the buffer.
  gzFile gz = gzdopen(copy, "wb1");
  if (gz == nullptr) {
    close(copy);
    reason = "out of memory";
    return false;
  }
  gzbuffer(gz, static_cast<unsigned>(Sink::kBuffer / 2));
  bool ok = false;
  int sink_error = 0;
  {
    Sink sink(gz);
    ok = body(sink) && sink.flush();
    sink_error = sink.ok() ? 0 : sink.error();
  }  // the sink's thread is done with gz
  int zerr = Z_OK;
  const char *message = ok ? nullptr : gzerror(gz, &zerr);
  int saved = errno;
  const int closed = gzclose(gz);
  if (ok && closed != Z_OK) {
    ok = false;
    zerr = closed;
    saved = errno;
    message = closed == Z_MEM_ERROR ? "out of memory" : "compression failed";
  }
  // zlib's own message for a failure of its own (memory, the stream);
  // the system's for a failed write.
  if (!ok) {
    if (zerr != Z_OK && zerr != Z_ERRNO && message != nullptr)
      reason = message;
    else
      reason = std::strerror(sink_error != 0 ? sink_error : saved != 0 ? saved : EIO);
  }
  return ok;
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
                 std::string &error) {
  const std::string label = "cannot write " + what + (path == "-" ? "" : " " + path) + ": ";
  std::string reason;
  if (path == "-") {
    // What the program printed before goes first; the table then goes to
    // the descriptor in large writes, past stdio's buffer.
    if (std::fflush(stdout) != 0) {
      error = label + std::strerror(errno);
      return false;
    }
    Sink sink(STDOUT_FILENO);
    if (body(sink) && sink.flush()) return true;
    error = label + failure_reason(sink, errno);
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
    const bool ok = write_body(fd, false, gzip, body, reason);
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

  SignalHandlers handlers;
  Temporary tmp;
  if (!tmp.create(folder, base)) {
    error = label + temporary_refusal(folder, errno);
    return false;
  }
  if (!write_body(tmp.fd(), true, gzip, body, reason)) {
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
