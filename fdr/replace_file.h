// Replacing a file whole, as the hosts that write files do (the command
// line's outputs, the R package's tally files): the pieces they share.  Not
// part of the library's interface; each host compiles it into itself.  POSIX
// only.
//
// The bytes go to TARGET.tmp-PID-XXXXXX beside the target, which is flushed
// to disk and renamed over the target once complete (the folder flushed
// too).  A symbolic link stays a link (the file its chain ends at is
// replaced), the mode, owner and group of a replaced file are kept (the
// owner as far as this user may give it), and a file this user may not
// write or one with other hard links is refused.  Temporaries left by a
// writer that was killed outright are removed by the next write to the same
// target.  The texts returned say why, for "cannot write WHAT PATH: TEXT".
#ifndef TARVEL_FDR_REPLACE_FILE_H
#define TARVEL_FDR_REPLACE_FILE_H

#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace tarvel_files {

inline std::string folder_of(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

inline std::string base_of(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name a chain of symbolic links ends at: path itself when it is no
// link, the file the last link names otherwise (which need not exist: writing
// through a dangling link creates its target).  False with errno set on a
// loop or an unreadable link.
inline bool follow_links(const std::string &path, std::string &final) {
  final = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(final.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISLNK(st.st_mode)) return true;
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
    const ssize_t n = readlink(final.c_str(), &target[0], target.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) >= target.size()) {
      errno = ENAMETOOLONG;
      return false;
    }
    target.resize(static_cast<std::size_t>(n));
    final = !target.empty() && target[0] == '/' ? target : folder_of(final) + "/" + target;
  }
  errno = ELOOP;
  return false;
}

// Removes what an earlier writer of target left when it was killed outright:
// TARGET.tmp-PID-XXXXXX in its folder, a regular file of this user, whose
// PID names no living process (or this one, which has made none yet).
// Anything else is left alone, whatever its name.
inline void remove_stale_temporaries(const std::string &folder, const std::string &base) {
  DIR *dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  const std::string prefix = base + ".tmp-";
  const uid_t me = geteuid();
  const pid_t self = getpid();
  while (const dirent *e = readdir(dir)) {
    const char *name = e->d_name;
    if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) continue;
    const char *p = name + prefix.size();
    long pid = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9' && digits < 10) {
      pid = pid * 10 + (*p++ - '0');
      ++digits;
    }
    if (digits == 0 || *p != '-' || std::strlen(p + 1) != 6 || pid <= 0 || pid > INT_MAX) continue;
    struct stat st;
    if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != me)
      continue;
    const bool alive = static_cast<pid_t>(pid) != self && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
    if (!alive) unlinkat(dirfd(dir), name, 0);
  }
  closedir(dir);
}

// Why the existing regular file target (existing its stat) may not be
// replaced; empty when it may.
inline std::string refusal_to_replace(const std::string &target, const struct stat &existing) {
  if (access(target.c_str(), W_OK) != 0) {
    if (errno == EROFS) return "the file system is read-only";
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(existing.st_mode & 07777));
    return std::string("the file is not writable (mode ") + mode + ")";
  }
  if (existing.st_nlink > 1)
    return "the file has " + std::to_string(existing.st_nlink) +
           " hard links, and replacing it would part it from its other names, which would keep the old "
           "content: write to another name, or remove the other links first";
  return std::string();
}

// Why the temporary could not be made in folder, from the errno `saved` of
// the attempt: the folder named as written, or the current one by its full
// name.
inline std::string temporary_refusal(const std::string &folder, int saved) {
  std::string named = folder;
  char cwd[PATH_MAX];
  if (named == "." && getcwd(cwd, sizeof cwd) != nullptr) named = cwd;
  if (saved == EACCES || saved == EPERM || saved == EROFS)
    return "the folder " + named + " is not writable (" + std::strerror(saved) + ")";
  if (saved == ENOENT) return "the folder " + named + " does not exist";
  return std::strerror(saved);
}

// mkstemp makes the file for its owner only: gives the temporary fd the owner
// and group of the file it replaces (the owner as far as this user may), and
// returns the mode to set on it last (a change of owner clears set-id bits):
// the replaced file's, or the usual mode of a new file.
inline mode_t take_over(int fd, bool exists, const struct stat &existing) {
  if (exists) {
    if (fchown(fd, existing.st_uid, existing.st_gid) != 0) {
      if (errno != EPERM || fchown(fd, static_cast<uid_t>(-1), existing.st_gid) != 0) errno = 0;
    }
    return existing.st_mode & 07777;
  }
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// The rename itself reaches the disk with the folder's entry; a file system
// that cannot flush a folder has nothing more to lose here.
inline void flush_folder(const std::string &folder) {
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
}

}  // namespace tarvel_files

#endif

#endif
