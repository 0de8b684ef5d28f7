/*
 * Runs code in a forked child and captures its two output streams through separate pipes. The
 * parent empties both pipes before it reaps the child, since a child blocked on a full pipe would
 * never exit. The address-space limit is summed from the caller's own mappings, which a forked
 * child inherits.
 */
#include "support/child.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tarvel_test {

namespace {

// Waits on both pipes at once: reading one to its end first could deadlock with a child blocked
// writing to the other.
void drain(int out_fd, int err_fd, std::string &out, std::string &err) {
  struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_fds = 2;
  char buf[4096];
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got <= 0) {
        close(fds[i].fd);
        // poll ignores a negative descriptor and sets its revents to 0.
        fds[i].fd = -1;
        --open_fds;
      } else {
        (i == 0 ? out : err).append(buf, static_cast<std::size_t>(got));
      }
    }
  }
}

}  // namespace

ChildResult run_child(const std::function<void()> &body, std::size_t address_space_bytes) {
  // Text still buffered at the fork would be copied and turn up in the child's captured output
  // too.
  std::fflush(nullptr);
  int out_pipe[2];
  int err_pipe[2];
  ChildResult result;
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    close(out_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[0]);
    close(err_pipe[1]);
    if (address_space_bytes != 0) {
      struct rlimit lim;
      lim.rlim_cur = address_space_bytes;
      lim.rlim_max = address_space_bytes;
      setrlimit(RLIMIT_AS, &lim);
    }
    body();
    std::fflush(nullptr);
    // Skips the atexit handlers and static destructors inherited from the parent.
    _exit(0);
  }
  // drain sees end of file only once the parent's write ends are closed too.
  close(out_pipe[1]);
  close(err_pipe[1]);
  drain(out_pipe[0], err_pipe[0], result.out, result.err);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  if (WIFEXITED(wstatus)) {
    result.exited = true;
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result.signal = WTERMSIG(wstatus);
  }
  return result;
}

std::string fatal_text(const std::string &message) {
  return "Run-Time Error...\n" + message + "\n...now exiting to system...\n";
}

std::size_t address_space_with_headroom(std::size_t extra) {
  // Sum of the sizes of the current mappings.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  std::size_t total = 0;
  while (std::getline(maps, line)) {
    std::istringstream in(line);
    unsigned long lo = 0;
    unsigned long hi = 0;
    char dash = 0;
    in >> std::hex >> lo >> dash >> hi;
    // A line starting 1000-3000 adds 0x2000, or 8192 bytes.
    if (hi > lo) total += hi - lo;
  }
  return total + extra;
}

}  // namespace tarvel_test
