// How the program writes its files, on the built executable: gzip by name
// (read back with zlib), temporaries removed on signals and failures, stale
// ones of killed writers removed, links, owners and modes kept, targets that
// cannot be replaced safely refused, and one file named by two outputs
// refused.  Tests that need two users run as root and give the program to
// nobody; run as another user they do what they can and skip the rest.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli.h"
#include "jobs.h"
#include "output.h"
#include "table.h"
#include "support/child.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using tarvel_test::ChildResult;
using tarvel_test::run_child;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

using tarvel_test::read_file;
using tarvel_test::write_file;

// The whole content of a gzip file as zlib inflates it; "" with ok false
// when it is no gzip stream.
std::string gunzip(const fs::path &path, bool &ok) {
  ok = false;
  std::string bytes = read_file(path);
  if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0x1f ||
      static_cast<unsigned char>(bytes[1]) != 0x8b)
    return "";
  gzFile gz = gzopen(path.c_str(), "rb");
  if (gz == nullptr) return "";
  std::string out;
  char buf[65536];
  int n;
  while ((n = gzread(gz, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  int err = Z_OK;
  gzerror(gz, &err);
  ok = n == 0 && err == Z_OK;
  gzclose(gz);
  return out;
}

void gzip_file(const fs::path &path, const std::string &text) {
  gzFile gz = gzopen(path.c_str(), "wb");
  ASSERT_NE(gz, nullptr);
  ASSERT_EQ(gzwrite(gz, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
  ASSERT_EQ(gzclose(gz), Z_OK);
}

struct RunAs {
  bool as_other = false;  // run as nobody (only when the test runs as root)
  gid_t also_in = 0;      // a group nobody is also a member of, when not 0
  rlim_t file_size = RLIM_INFINITY;
  bool ignore_xfsz = false;
};

ChildResult run_program(const fs::path &dir, const std::vector<std::string> &args, const RunAs &as = {}) {
  const std::string program = TARVEL_CLI_PROGRAM;
  return run_child([&] {
    if (chdir(dir.c_str()) != 0) _exit(100);
    const gid_t extra[] = {as.also_in};
    if (as.as_other && (setgroups(as.also_in != 0 ? 1 : 0, extra) != 0 || setgid(kNogroup) != 0 ||
                        setuid(kNobody) != 0))
      _exit(101);
    if (as.file_size != RLIM_INFINITY) {
      struct rlimit lim = {as.file_size, as.file_size};
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(102);
    }
    if (as.ignore_xfsz) signal(SIGXFSZ, SIG_IGN);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  });
}

// A table of n rows "id,p" with p-values from a fixed seed.
std::string table_text(std::size_t n) {
  std::mt19937_64 gen(42);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::string text = "id,p\n";
  char buf[64];
  for (std::size_t i = 0; i < n; ++i) {
    const double x = u(gen);
    std::snprintf(buf, sizeof buf, "r%zu,%.6g\n", i, i % 4 == 0 ? x * x * x : x);
    text += buf;
  }
  return text;
}

class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tarvel-out-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    write_file(dir_ / "t.csv", table_text(2000));
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(dir_, fs::perms::owner_all, ignored);
    fs::remove_all(dir_, ignored);
  }
  ChildResult run(const std::vector<std::string> &args, const RunAs &as = {}) { return run_program(dir_, args, as); }
  // The annotated table, written plainly to a file of its own, as the
  // reference for what other ways of writing must hold.
  std::string reference(const std::string &input = "t.csv") {
    const ChildResult r = run({"--column", "p", "--annotate", "reference.out", input});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string text = read_file(dir_ / "reference.out");
    fs::remove(dir_ / "reference.out");
    return text;
  }
  // Names in the folder other than the given ones.
  std::vector<std::string> others(const std::vector<std::string> &known) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir_)) {
      const std::string n = e.path().filename().string();
      bool is_known = false;
      for (const std::string &k : known) is_known = is_known || n == k;
      if (!is_known) names.push_back(n);
    }
    return names;
  }
  fs::path dir_;
};

TEST_F(OutputTest, GzipByNameOrWhenAnnotatingAGzipInputInPlace) {
  const std::string plain = reference();
  ASSERT_NE(plain.find("q_value"), std::string::npos);
  bool gz = false;

  // By name, in any case; another name stays plain.
  for (const char *name : {"a.csv.gz", "b.GZ"}) {
    const ChildResult r = run({"--column", "p", "--annotate", name, "t.csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(gunzip(dir_ / name, gz), plain) << name;
    EXPECT_TRUE(gz) << name;
  }
  ASSERT_EQ(run({"--column", "p", "--annotate", "c.gzip", "t.csv"}).status, 0);
  EXPECT_EQ(read_file(dir_ / "c.gzip"), plain);
  // The plot too.
  ASSERT_EQ(run({"--column", "p", "--plot", "p.svg.gz", "t.csv"}).status, 0);
  const std::string svg = gunzip(dir_ / "p.svg.gz", gz);
  EXPECT_TRUE(gz);
  EXPECT_NE(svg.find("</svg>"), std::string::npos);
  // gzip's own test of the file.
  if (std::system("gzip --version >/dev/null 2>&1") == 0) {
    EXPECT_EQ(std::system(("gzip -t " + (dir_ / "a.csv.gz").string()).c_str()), 0);
  }

  // In place: a gzip input stays gzip, under a .gz name or not.
  for (const char *name : {"in.csv.gz", "in.csv"}) {
    gzip_file(dir_ / name, read_file(dir_ / "t.csv"));
    const ChildResult r = run({"--column", "p", "--annotate", name, name});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(gunzip(dir_ / name, gz), plain) << name;
    EXPECT_TRUE(gz) << name;
  }
  // Written elsewhere under a plain name, a gzip input gives a plain table.
  gzip_file(dir_ / "in.gz", read_file(dir_ / "t.csv"));
  ASSERT_EQ(run({"--column", "p", "--annotate", "d.csv", "in.gz"}).status, 0);
  EXPECT_EQ(read_file(dir_ / "d.csv"), plain);
}

// The program is killed by a signal while it writes the annotated table of a
// large input: the temporary goes, the target keeps its old content, and
// the exit status names the signal.  After kill -9 the temporary stays, and
// the next write to that target removes it.  A signal the program was
// started with ignored (nohup) stays ignored.
TEST_F(OutputTest, AnEndingSignalMidWriteRemovesTheTemporaryAndEndsByThatSignal) {
  write_file(dir_ / "big.csv", table_text(1000000));
  const std::string program = TARVEL_CLI_PROGRAM;
  const std::vector<std::string> files = {"t.csv", "big.csv", "out.csv.gz"};
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL, 0}) {
    SCOPED_TRACE(sig == 0 ? "SIGHUP ignored" : strsignal(sig));
    write_file(dir_ / "out.csv.gz", "old\n");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (sig == 0) signal(SIGHUP, SIG_IGN);
      if (chdir(dir_.c_str()) != 0) _exit(100);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      execl(program.c_str(), program.c_str(), "--column", "p", "--annotate", "out.csv.gz", "big.csv",
            static_cast<char *>(nullptr));
      _exit(127);
    }
    // Waits for the temporary to appear, then for it to hold some bytes.
    bool seen = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!seen && std::chrono::steady_clock::now() < deadline) {
      for (const std::string &n : others({"t.csv", "big.csv", "out.csv.gz"})) {
        std::error_code ec;
        if (n.rfind("out.csv.gz.tmp-", 0) == 0 && fs::file_size(dir_ / n, ec) > 0) seen = true;
      }
      int early = 0;
      ASSERT_EQ(waitpid(pid, &early, WNOHANG), 0) << "the program ended before a temporary was seen";
      if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(seen) << "no temporary seen";
    ASSERT_EQ(kill(pid, sig == 0 ? SIGHUP : sig), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (sig == 0) {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
      bool gz = false;
      EXPECT_NE(gunzip(dir_ / "out.csv.gz", gz).find("q_value"), std::string::npos);
      EXPECT_TRUE(gz);
      EXPECT_EQ(others(files), std::vector<std::string>{});
      continue;
    }
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(read_file(dir_ / "out.csv.gz"), "old\n");
    if (sig == SIGKILL) {
      const std::vector<std::string> left = others(files);
      ASSERT_EQ(left.size(), 1u);
      EXPECT_EQ(left[0].rfind("out.csv.gz.tmp-" + std::to_string(pid) + "-", 0), 0u) << left[0];
      const ChildResult next = run({"--column", "p", "--annotate", "out.csv.gz", "t.csv"});
      ASSERT_EQ(next.status, 0) << next.err;
    }
    EXPECT_EQ(others(files), std::vector<std::string>{});
  }
}

// A file size limit stands for a full disk: by default SIGXFSZ ends the
// program (and the handler still removes the temporary); ignored, the write
// fails with a message.  A large table fails on the thread that writes
// behind the formatting, a small one at the end; plain or gzip.
TEST_F(OutputTest, AFailedWriteLeavesTheTargetAndNoTemporary) {
  write_file(dir_ / "big.csv", table_text(300000));
  struct Case {
    const char *input, *target;
    rlim_t limit;
  };
  const Case cases[] = {
      {"t.csv", "out.csv", 4096},
      {"t.csv", "out.csv.gz", 4096},
      {"big.csv", "out.csv", rlim_t{1} << 20},
      {"big.csv", "out.csv.gz", rlim_t{1} << 20},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.input) + " to " + c.target);
    write_file(dir_ / c.target, "old\n");
    RunAs limited;
    limited.file_size = c.limit;
    const ChildResult killed = run({"--column", "p", "--annotate", c.target, c.input}, limited);
    EXPECT_FALSE(killed.exited);
    EXPECT_EQ(killed.signal, SIGXFSZ);
    EXPECT_EQ(read_file(dir_ / c.target), "old\n");
    EXPECT_EQ(others({"t.csv", "big.csv", c.target}), std::vector<std::string>{});
    limited.ignore_xfsz = true;
    const ChildResult failed = run({"--column", "p", "--annotate", c.target, c.input}, limited);
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find(std::string("cannot write the annotated table ") + c.target + ": File too large"),
              std::string::npos)
        << failed.err;
    EXPECT_EQ(failed.out, "") << "no summary after a failed write";
    EXPECT_EQ(read_file(dir_ / c.target), "old\n");
    EXPECT_EQ(others({"t.csv", "big.csv", c.target}), std::vector<std::string>{});
    fs::remove(dir_ / c.target);
  }
}

// What a sink writes, in pieces of every size, arrives whole and in order:
// in a regular file, through a pipe read in small bites (partial writes),
// through a non-blocking pipe (writes that would block), and compressed
// (read back with zlib), where the file is the same bytes on one thread as
// on four; every other piece put as a buffer handed over (put_buffer), which
// must leave the bytes, and the compressed file, as they were.
TEST(SinkTest, EveryByteArrivesInOrderWhateverThePieces) {
  using tarvel_cli::Sink;
  struct Pieces {
    const char *name;
    std::vector<std::size_t> sizes;  // repeated until total
    std::size_t total;
  };
  const Pieces runs[] = {
      {"single bytes", {1}, 200000},
      {"mixed", {1, 4095, 100000, 7, 3 << 20}, 3 * Sink::kBuffer + 1},
      {"whole buffers", {Sink::kBuffer}, 3 * Sink::kBuffer},
      {"past a buffer", {2 * Sink::kBuffer + 3, 5}, 4 * Sink::kBuffer + 11},
      {"nothing", {0}, 0},
  };
  enum Where { file, pipe_read_slowly, nonblocking_pipe, gzip_1, gzip_4 };
  std::mt19937_64 gen(7);
  for (const Pieces &r : runs) {
    std::string all(r.total, '\0');
    for (char &c : all) c = static_cast<char>('a' + gen() % 26);
    std::string compressed[2][2];
    for (const bool buffers : {false, true})
    for (Where where : {file, pipe_read_slowly, nonblocking_pipe, gzip_1, gzip_4}) {
      // Buffers handed over: in files, where a piece of its own shows.
      if (buffers && (where == pipe_read_slowly || where == nonblocking_pipe || where == gzip_1 ||
                      r.total < Sink::kBuffer))
        continue;
      SCOPED_TRACE(std::string(r.name) + ", destination " + std::to_string(where) + (buffers ? ", buffers" : ""));
      auto write_all = [&](Sink &sink) {
        std::size_t at = 0;
        for (std::size_t k = 0; at < all.size(); ++k) {
          const std::size_t n = std::min(r.sizes[k % r.sizes.size()], all.size() - at);
          if (buffers && k % 2 == 1) {
            std::string piece = all.substr(at, n);
            ASSERT_TRUE(sink.put_buffer(piece));
            EXPECT_TRUE(piece.empty());
          } else {
            ASSERT_TRUE(sink.put(std::string_view(all).substr(at, n)));
          }
          at += n;
        }
        ASSERT_TRUE(sink.flush());
        EXPECT_TRUE(sink.ok());
      };
      if (where == file || where == gzip_1 || where == gzip_4) {
        std::string name = (fs::temp_directory_path() / "tarvel-sink-XXXXXX").string();
        const int fd = mkstemp(name.data());
        ASSERT_GE(fd, 0);
        {
          Sink sink(fd, true, where != file, where == gzip_4 ? 4 : 1);
          write_all(sink);
        }
        close(fd);
        bool gz_ok = false;
        const std::string back = where == file ? read_file(name) : gunzip(name, gz_ok);
        if (where != file) {
          EXPECT_TRUE(gz_ok);
          compressed[buffers][where == gzip_4] = read_file(name);
        }
        unlink(name.c_str());
        EXPECT_TRUE(back == all) << back.size() << " bytes of " << all.size();
        continue;
      }
      int ends[2];
      ASSERT_EQ(pipe(ends), 0);
      if (where == nonblocking_pipe) {
        ASSERT_EQ(fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
      }
      std::string back;
      std::thread reader([&] {
        char bite[4096];
        ssize_t n;
        while ((n = read(ends[0], bite, where == pipe_read_slowly ? 700 : sizeof bite)) > 0)
          back.append(bite, static_cast<std::size_t>(n));
      });
      {
        Sink sink(ends[1]);
        write_all(sink);
      }
      close(ends[1]);
      reader.join();
      close(ends[0]);
      EXPECT_TRUE(back == all) << back.size() << " bytes of " << all.size();
    }
    EXPECT_TRUE(compressed[0][0] == compressed[0][1]) << "1 and 4 compressing threads differ";
    if (!compressed[1][1].empty()) {
      EXPECT_TRUE(compressed[0][0] == compressed[1][1]) << "buffers handed over change the compressed file";
    }
  }
}

// A failed write shows, at a later put or at flush(), with the system's
// errno, and the sink then takes nothing more; whether it happens on the
// sink's own threads (past one buffer) or at the end, plain or compressed.
TEST(SinkTest, AFullDiskShowsAsTheSystemsErrorAndStopsTheWriting) {
  using tarvel_cli::Sink;
  // Past as many buffers as the threads hold at once, a put waits for the
  // writing of an earlier one, and sees its failure.
  for (const std::size_t total : {std::size_t{1000}, 8 * Sink::kBuffer + 17}) {
    for (const bool compressed : {false, true}) {
      SCOPED_TRACE(std::to_string(total) + (compressed ? " bytes, gzip" : " bytes"));
      const int fd = open("/dev/full", O_WRONLY);
      ASSERT_GE(fd, 0);
      std::mt19937_64 gen(3);
      std::string piece(65536, 'x');
      for (char &c : piece) c = static_cast<char>('a' + gen() % 26);
      Sink sink(fd, false, compressed, 2);
      bool refused = false;
      for (std::size_t at = 0; at < total; at += piece.size())
        refused = !sink.put(std::string_view(piece).substr(0, std::min(piece.size(), total - at))) || refused;
      std::string whole(Sink::kBuffer, 'y');  // handed over as it is
      const bool took = sink.put_buffer(whole);
      if (total > 1000) {
        EXPECT_FALSE(took) << "a buffer handed over after a failure is refused";
      }
      EXPECT_TRUE(whole.empty());
      EXPECT_FALSE(sink.flush());
      EXPECT_FALSE(sink.ok());
      EXPECT_EQ(sink.error(), ENOSPC) << std::strerror(sink.error());
      EXPECT_FALSE(sink.put("more"));
      EXPECT_EQ(refused, total > 1000) << "a failure on the sink's threads shows at a later put";
      close(fd);
    }
  }
}

TEST_F(OutputTest, StaleTemporariesOfKilledWritersAreRemovedAndNoOthers) {
  // A pid that names no process: a child that has been waited for.
  const pid_t dead = fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) _exit(0);
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
  const std::string d = std::to_string(dead), alive = std::to_string(getpid());
  const std::vector<std::string> stale = {"out.csv.tmp-" + d + "-aB3xYz"};
  std::vector<std::string> kept = {
      "out.csv.tmp-" + alive + "-aB3xYz",  // its writer may still be at work
      "out.csv.tmp-aB3xYz",                // not of this naming
      "out.csv.tmp-" + d + "-aB3",         // nor this
      "other.csv.tmp-" + d + "-aB3xYz",    // another target's
  };
  for (const std::string &n : stale) write_file(dir_ / n, "x");
  for (const std::string &n : kept) write_file(dir_ / n, "x");
  if (geteuid() == 0) {
    // Another user's, though its writer is gone.
    const std::string theirs = "out.csv.tmp-" + d + "-qQ9wW9";
    write_file(dir_ / theirs, "x");
    ASSERT_EQ(chown((dir_ / theirs).c_str(), kNobody, kNogroup), 0);
    kept.push_back(theirs);
  }
  const ChildResult r = run({"--column", "p", "--annotate", "out.csv", "t.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::string &n : stale) EXPECT_FALSE(fs::exists(dir_ / n)) << n;
  for (const std::string &n : kept) EXPECT_TRUE(fs::exists(dir_ / n)) << n;
}

TEST_F(OutputTest, LinksStayLinksAndTheFileTheyNameIsReplaced) {
  const std::string plain = reference();
  fs::create_directory(dir_ / "sub");
  write_file(dir_ / "sub" / "target.csv", "old\n");
  fs::create_symlink("sub/target.csv", dir_ / "one.csv");   // one link
  fs::create_symlink("one.csv", dir_ / "two.csv");          // a chain of two
  fs::create_symlink("sub/new.csv", dir_ / "dangling.csv");  // to a file yet to be made
  for (const char *link : {"one.csv", "two.csv"}) {
    write_file(dir_ / "sub" / "target.csv", "old\n");
    const ChildResult r = run({"--column", "p", "--annotate", link, "t.csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir_ / link)) << link;
    EXPECT_EQ(read_file(dir_ / "sub" / "target.csv"), plain) << link;
  }
  ASSERT_EQ(run({"--column", "p", "--annotate", "dangling.csv", "t.csv"}).status, 0);
  EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.csv"));
  EXPECT_EQ(read_file(dir_ / "sub" / "new.csv"), plain);
  // The plot too.
  ASSERT_EQ(run({"--column", "p", "--plot", "one.csv", "t.csv"}).status, 0);
  EXPECT_TRUE(fs::is_symlink(dir_ / "one.csv"));
  EXPECT_NE(read_file(dir_ / "sub" / "target.csv").find("<svg"), std::string::npos);

  // In place through a link: the input itself is annotated, the link kept.
  fs::copy_file(dir_ / "t.csv", dir_ / "sub" / "data.csv");
  fs::create_symlink("sub/data.csv", dir_ / "data.csv");
  const ChildResult r = run({"--column", "p", "--annotate", "data.csv", "data.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(dir_ / "data.csv"));
  EXPECT_EQ(read_file(dir_ / "sub" / "data.csv"), plain);
  EXPECT_EQ(others({"t.csv", "one.csv", "two.csv", "dangling.csv", "data.csv", "sub"}), std::vector<std::string>{});
}

TEST_F(OutputTest, ModeOwnerAndGroupAreKept) {
  write_file(dir_ / "out.csv", "old\n");
  ASSERT_EQ(chmod((dir_ / "out.csv").c_str(), 0640), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown((dir_ / "out.csv").c_str(), kNobody, kNogroup), 0);
  }
  const ChildResult r = run({"--column", "p", "--annotate", "out.csv", "t.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(stat((dir_ / "out.csv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_NE(read_file(dir_ / "out.csv"), "old\n");
  if (!root) GTEST_SKIP() << "the owner of another user's file: only root can make one";
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, kNogroup);

  // Another user, who may not give the file back to its owner, keeps its
  // group when a member of it (here a group other than the user's own).
  const group *users = getgrnam("users");
  if (users != nullptr && users->gr_gid != kNogroup && users->gr_gid != 0) {
    ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
    ASSERT_EQ(chmod((dir_ / "t.csv").c_str(), 0644), 0);
    ASSERT_EQ(chown((dir_ / "out.csv").c_str(), 0, users->gr_gid), 0);
    ASSERT_EQ(chmod((dir_ / "out.csv").c_str(), 0664), 0);
    RunAs member;
    member.as_other = true;
    member.also_in = users->gr_gid;
    const ChildResult theirs = run({"--column", "p", "--annotate", "out.csv", "t.csv"}, member);
    ASSERT_EQ(theirs.status, 0) << theirs.err;
    ASSERT_EQ(stat((dir_ / "out.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, users->gr_gid);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
  }

  // Root may replace a read-only file, as root may write one; it stays
  // read-only.
  ASSERT_EQ(chmod((dir_ / "out.csv").c_str(), 0444), 0);
  ASSERT_EQ(run({"--column", "p", "--annotate", "out.csv", "t.csv"}).status, 0);
  ASSERT_EQ(stat((dir_ / "out.csv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
}

// What cannot be replaced safely is refused, with the target untouched and
// no temporary left.
TEST_F(OutputTest, TargetsThatCannotBeReplacedSafelyAreRefusedByName) {
  const bool root = geteuid() == 0;
  RunAs user;
  user.as_other = root;  // root writes anything: the refusals are a user's
  if (root) {
    ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
    ASSERT_EQ(chmod((dir_ / "t.csv").c_str(), 0644), 0);
  }
  auto owned = [&](const fs::path &p) {
    if (root) {
      ASSERT_EQ(chown(p.c_str(), kNobody, kNogroup), 0);
    }
  };
  write_file(dir_ / "ro.csv", "old\n");
  ASSERT_EQ(chmod((dir_ / "ro.csv").c_str(), 0444), 0);
  owned(dir_ / "ro.csv");
  write_file(dir_ / "linked.csv", "old\n");
  owned(dir_ / "linked.csv");
  ASSERT_EQ(link((dir_ / "linked.csv").c_str(), (dir_ / "second-name.csv").c_str()), 0);
  fs::create_directory(dir_ / "closed");
  owned(dir_ / "closed");
  ASSERT_EQ(chmod((dir_ / "closed").c_str(), 0555), 0);
  if (!root && access((dir_ / "closed").c_str(), W_OK) == 0) GTEST_SKIP() << "a folder closed to this user";

  struct Case {
    const char *target;
    const char *message;
  };
  const Case cases[] = {
      {"ro.csv", "cannot write the annotated table ro.csv: the file is not writable (mode 0444)"},
      {"linked.csv", "cannot write the annotated table linked.csv: the file has 2 hard links"},
      {"closed/a.csv", "cannot write the annotated table closed/a.csv: the folder closed is not writable"},
  };
  for (const Case &c : cases) {
    const ChildResult r = run({"--column", "p", "--annotate", c.target, "t.csv"}, user);
    EXPECT_EQ(r.status, 1) << c.target;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(read_file(dir_ / "ro.csv"), "old\n");
  EXPECT_EQ(read_file(dir_ / "second-name.csv"), "old\n");
  EXPECT_EQ(others({"t.csv", "ro.csv", "linked.csv", "second-name.csv", "closed"}), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_empty(dir_ / "closed"));
}

// Two outputs onto one file, by name or through a link, and a plot onto the
// input, are refused before anything is written.
TEST_F(OutputTest, OneFileNamedByTwoOutputsIsRefused) {
  write_file(dir_ / "old.svg", "old\n");
  fs::create_symlink("old.svg", dir_ / "link.svg");
  fs::create_symlink("t.csv", dir_ / "t-link.csv");
  struct Case {
    std::vector<std::string> args;
    const char *message;
  };
  const Case cases[] = {
      {{"--plot", "x.svg", "--annotate", "x.svg"}, "--plot and --annotate name the same file (x.svg)"},
      {{"--plot", "x.svg", "--annotate", "./x.svg"}, "--plot and --annotate name the same file (x.svg and ./x.svg)"},
      {{"--plot", "old.svg", "--annotate", "link.svg"}, "--plot and --annotate name the same file"},
      {{"--plot", "t-link.csv"}, "--plot names the input t.csv"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {"--column", "p"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("t.csv");
    const ChildResult r = run(args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(read_file(dir_ / "old.svg"), "old\n");
  EXPECT_FALSE(fs::exists(dir_ / "x.svg"));
  EXPECT_EQ(read_file(dir_ / "t.csv"), table_text(2000));
}

// Doubles whose text is easy to get wrong: the smallest subnormal, tiny
// and huge exponents, values that need 17 significant digits, the
// neighbours of 0.1 and 1, and random ones over the whole range of
// magnitudes of p-values.
std::vector<double> awkward_values() {
  std::vector<double> v = {5e-324, 1e-300, 2.2250738585072014e-308, 2.2250738585072009e-308, 4.9406564584124654e-320,
                           0.1, 1.0, 0.0, 0.30000000000000004, 0.12345678901234568, 0.9999999999999999,
                           std::nextafter(0.1, 1.0), std::nextafter(0.1, 0.0), 1e-5, 1.5e-7, 1e-22, 5e-17, 0.5,
                           1e21, 123456789012345680.0};
  std::mt19937_64 gen(11);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int k = 0; k < 40; ++k) v.push_back(u(gen));
  for (int k = 0; k < 40; ++k) v.push_back(u(gen) * std::pow(10.0, -300.0 * u(gen)));
  return v;
}

// The significant digits of a number's text: its digits before any
// exponent, without the zeros that lead or trail.
int significant_digits(const std::string &text) {
  std::string digits;
  for (const char c : text) {
    if (c == 'e' || c == 'E') break;
    if (c >= '0' && c <= '9' && (c != '0' || !digits.empty())) digits += c;
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return static_cast<int>(digits.size());
}

// The annotated table of a table planted with known figures: every number
// reads back (strtod) to exactly the double planted for its row, and no
// text with fewer significant digits would; a missing value gives NA in
// each of its column's fields; the decimal comma where the table has them;
// every record copied as it was, its line end kept; and the same bytes from
// one thread as from four, on a table of hundreds of chunks.
TEST(AnnotatedTable, NumbersReadBackToTheirExactDoublesInTheShortestText) {
  using namespace tarvel_cli;
  struct Case {
    char sep;
    bool comma;
    const char *line_end;
  };
  const Case cases[] = {{',', false, "\n"}, {';', true, "\n"}, {'\t', false, "\r\n"}};
  const std::vector<double> pool = awkward_values();
  const std::vector<std::string> groups = {"b", "a", "c"};
  const std::size_t rows = 60000;
  std::string folder = (fs::temp_directory_path() / "tarvel-annotated-XXXXXX").string();
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("separator '") + c.sep + "'");
    const std::string sep(1, c.sep);
    std::string text = "id" + sep + "g" + sep + "p1" + sep + "p2" + c.line_end;
    for (std::size_t i = 0; i < rows; ++i) {
      std::string p1 = "0." + std::to_string(100 + i % 900), p2 = i % 5 == 2 ? "NA" : "0.5";
      if (c.comma) {
        p1[1] = ',';
        if (p2 != "NA") p2[1] = ',';
      }
      text += "r" + std::to_string(i) + sep + groups[(i * 7) % 3] + sep + p1 + sep + p2 + c.line_end;
    }
    const std::string input = folder + "/t.txt";
    write_file(input, text);

    Options o;
    o.input = input;
    o.table.columns = {"p1", "p2"};
    o.table.group_by = "g";
    o.adjust = {TARVEL_ADJUST_BH};
    // Chunks of a few rows: the pass over the records cuts the table into
    // hundreds of them.
    o.table.chunk_bytes = 4096;
    Table table;
    std::string error;
    ASSERT_TRUE(read_table(input, input, o.table, table, error)) << error;
    ASSERT_EQ(table.decimal_comma, c.comma);
    // The figure planted for field f (q, lfdr, p_BH) of the value at i of
    // series s.
    auto planted = [&](std::size_t s, std::size_t i, std::size_t f) {
      return pool[(i * 31 + s * 7 + f * 13) % pool.size()];
    };
    std::vector<Job> jobs(table.series.size());
    for (std::size_t s = 0; s < jobs.size(); ++s) {
      const std::size_t n = table.series[s].values.size();
      jobs[s].q.resize(n);
      jobs[s].lfdr.resize(n);
      jobs[s].adjusted.assign(1, std::vector<double>(n));
      for (std::size_t i = 0; i < n; ++i) {
        jobs[s].q[i] = planted(s, i, 0);
        jobs[s].lfdr[i] = planted(s, i, 1);
        jobs[s].adjusted[0][i] = planted(s, i, 2);
      }
    }
    std::string outputs[2];
    for (const unsigned threads : {1u, 4u}) {
      o.threads = threads;
      o.table.threads = threads;
      const std::string target = folder + "/out.txt";
      std::string read_error;
      ASSERT_TRUE(write_whole(target, "the annotated table", false,
                              [&](Sink &out) {
                                return annotate_table(o, input, table, jobs, out, read_error, nullptr);
                              },
                              error))
          << error << read_error;
      outputs[threads == 1 ? 0 : 1] = read_file(target);
    }
    ASSERT_GT(outputs[0].size(), Sink::kBuffer) << "past one buffer: the sink's threads write it";
    EXPECT_TRUE(outputs[0] == outputs[1]) << "threads 1 and 4 differ";

    // Read back: each output line is the input line and the appended fields.
    const std::string &out = outputs[0];
    const std::string end = c.line_end;
    std::size_t in_at = 0, out_at = 0, line = 0, checked = 0;
    std::vector<std::vector<std::size_t>> next(2, std::vector<std::size_t>(groups.size(), 0));
    std::vector<std::string> seen;  // group names in order of first appearance
    while (in_at < text.size()) {
      const std::size_t in_end = text.find(end, in_at), out_end = out.find(end, out_at);
      ASSERT_NE(out_end, std::string::npos) << "line " << line + 1;
      const std::string record = text.substr(in_at, in_end - in_at);
      const std::string written = out.substr(out_at, out_end - out_at);
      in_at = in_end + end.size();
      out_at = out_end + end.size();
      ASSERT_EQ(written.compare(0, record.size(), record), 0) << "line " << line + 1 << ": " << written;
      std::vector<std::string> fields, mine;
      std::stringstream split(record), rest(written.substr(record.size() + 1));
      for (std::string f; std::getline(split, f, c.sep);) fields.push_back(f);
      for (std::string f; std::getline(rest, f, c.sep);) mine.push_back(f);
      ASSERT_EQ(written[record.size()], c.sep);
      ASSERT_EQ(mine.size(), 6u) << written;
      if (line++ == 0) {
        EXPECT_EQ(written.substr(record.size() + 1), "q_value_p1" + sep + "lfdr_p1" + sep + "p_BH_p1" + sep +
                                                         "q_value_p2" + sep + "lfdr_p2" + sep + "p_BH_p2");
        continue;
      }
      std::size_t g = std::find(seen.begin(), seen.end(), fields[1]) - seen.begin();
      if (g == seen.size()) seen.push_back(fields[1]);
      for (std::size_t col = 0; col < 2; ++col) {
        if (fields[2 + col] == "NA") {
          for (std::size_t f = 0; f < 3; ++f) EXPECT_EQ(mine[col * 3 + f], "NA") << written;
          continue;
        }
        const std::size_t i = next[col][g]++, s = col * groups.size() + g;
        for (std::size_t f = 0; f < 3; ++f) {
          std::string number = mine[col * 3 + f];
          EXPECT_EQ(number.find(c.comma ? '.' : ','), std::string::npos) << number;
          if (c.comma) std::replace(number.begin(), number.end(), ',', '.');
          char *stop = nullptr;
          const double back = std::strtod(number.c_str(), &stop);
          const double want = planted(s, i, f);
          ASSERT_EQ(*stop, '\0') << number;
          ASSERT_EQ(std::memcmp(&back, &want, sizeof back), 0) << number << " for " << want;
          const int digits = significant_digits(number);
          if (digits > 1) {
            char shorter[64];
            std::snprintf(shorter, sizeof shorter, "%.*e", digits - 2, want);
            EXPECT_NE(std::strtod(shorter, nullptr), want) << number << " is not the shortest: " << shorter;
          }
          ++checked;
        }
      }
    }
    EXPECT_EQ(out_at, out.size());
    EXPECT_EQ(line, rows + 1);
    EXPECT_GT(checked, rows * 5);
  }
  fs::remove_all(folder);
}

TEST(SameFile, ByInodeOrByFolderAndName) {
  EXPECT_TRUE(tarvel_cli::same_file("-", "-"));
  EXPECT_FALSE(tarvel_cli::same_file("-", "/dev/stdout"));
  EXPECT_TRUE(tarvel_cli::same_file("/", "/tmp/.."));
  EXPECT_TRUE(tarvel_cli::same_file("/tmp/no-such-file-here", "/tmp/../tmp/no-such-file-here"));
  EXPECT_FALSE(tarvel_cli::same_file("/tmp/no-such-file-here", "/tmp/no-such-file-there"));
  EXPECT_FALSE(tarvel_cli::same_file("/tmp", "/tmp/no-such-file-here"));
}

}  // namespace
