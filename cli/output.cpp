// Writing the program's files whole: see output.h.
#include "output.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

namespace tarvel_cli {

bool Sink::put(std::string_view s) {
  if (!ok_ || s.empty()) return ok_;
  if (plain_ != nullptr) {
    ok_ = std::fwrite(s.data(), 1, s.size(), plain_) == s.size();
    return ok_;
  }
  // gzwrite takes an unsigned count: large pieces go in slices.
  constexpr std::size_t kSlice = std::size_t{1} << 30;
  while (!s.empty()) {
    const unsigned n = static_cast<unsigned>(s.size() < kSlice ? s.size() : kSlice);
    if (gzwrite(compressed_, s.data(), n) != static_cast<int>(n)) return ok_ = false;
    s.remove_prefix(n);
  }
  return true;
}

bool put(std::FILE *out, std::string_view s) { return std::fwrite(s.data(), 1, s.size(), out) == s.size(); }

namespace {

std::string failure(const std::string &what, const std::string &path) {
  return "cannot write " + what + (path == "-" ? "" : " " + path) + ": " + std::strerror(errno);
}

}  // namespace

bool write_whole(const std::string &path, const std::string &what, const OutputBody &body, std::string &error) {
  auto direct = [&](std::FILE *out, bool close_it) {
    Sink sink(out);
    const bool ok = body(sink) && sink.ok() && std::fflush(out) == 0;
    const bool closed = !close_it || std::fclose(out) == 0;
    if (!ok || !closed) {
      error = failure(what, path);
      return false;
    }
    return true;
  };
  if (path == "-") return direct(stdout, false);
  struct stat existing;
  const bool exists = stat(path.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    std::FILE *out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
      error = failure(what, path);
      return false;
    }
    return direct(out, true);
  }
  std::string tmp = path + ".tmp-XXXXXX";
  const int fd = mkstemp(tmp.data());
  if (fd < 0) {
    error = failure(what, path);
    return false;
  }
  std::FILE *out = fdopen(fd, "wb");
  if (out == nullptr) {
    close(fd);
    std::remove(tmp.c_str());
    error = failure(what, path);
    return false;
  }
  Sink sink(out);
  bool ok = body(sink) && sink.ok() && std::fflush(out) == 0 && fsync(fileno(out)) == 0;
  int saved = errno;
  if (std::fclose(out) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  // mkstemp makes the file for its owner only: give it the mode of the file
  // it replaces, or the usual mode of a new file.
  mode_t mode = exists ? existing.st_mode & 07777 : 0;
  if (!exists) {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  if (ok && chmod(tmp.c_str(), mode) != 0) {
    ok = false;
    saved = errno;
  }
  if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    std::remove(tmp.c_str());
    errno = saved;
    error = failure(what, path);
    return false;
  }
  return true;
}

}  // namespace tarvel_cli
