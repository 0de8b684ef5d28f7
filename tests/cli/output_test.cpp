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

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "output.h"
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

TEST_F(OutputTest, AFailedWriteLeavesTheTargetAndNoTemporary) {
  write_file(dir_ / "out.csv", "old\n");
  // A file size limit: by default SIGXFSZ ends the program (and the handler
  // still removes the temporary); ignored, the write fails with a message.
  RunAs limited;
  limited.file_size = 4096;
  const ChildResult killed = run({"--column", "p", "--annotate", "out.csv", "t.csv"}, limited);
  EXPECT_FALSE(killed.exited);
  EXPECT_EQ(killed.signal, SIGXFSZ);
  limited.ignore_xfsz = true;
  const ChildResult failed = run({"--column", "p", "--annotate", "out.csv", "t.csv"}, limited);
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("cannot write the annotated table out.csv: File too large"), std::string::npos)
      << failed.err;
  EXPECT_EQ(read_file(dir_ / "out.csv"), "old\n");
  EXPECT_EQ(others({"t.csv", "out.csv"}), std::vector<std::string>{});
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

TEST(SameFile, ByInodeOrByFolderAndName) {
  EXPECT_TRUE(tarvel_cli::same_file("-", "-"));
  EXPECT_FALSE(tarvel_cli::same_file("-", "/dev/stdout"));
  EXPECT_TRUE(tarvel_cli::same_file("/", "/tmp/.."));
  EXPECT_TRUE(tarvel_cli::same_file("/tmp/no-such-file-here", "/tmp/../tmp/no-such-file-here"));
  EXPECT_FALSE(tarvel_cli::same_file("/tmp/no-such-file-here", "/tmp/no-such-file-there"));
  EXPECT_FALSE(tarvel_cli::same_file("/tmp", "/tmp/no-such-file-here"));
}

}  // namespace
