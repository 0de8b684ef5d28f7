// The driver of a fuzz target built without libFuzzer: it feeds each input
// file named on the command line (a folder stands for the regular files in
// it, in name order) to LLVMFuzzerTestOneInput once, after
// LLVMFuzzerInitialize when the target defines it.  Every input is copied
// into a heap block of exactly its size, as libFuzzer does, so a sanitizer
// build reports any read beyond it.
//
// A broken invariant aborts inside the target.  The driver itself fails
// (exit status 2) when an argument cannot be read or when there is no input
// at all, so an empty or misplaced corpus cannot pass as a clean replay.
// Progress goes to standard error: the targets may silence standard output.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

namespace fs = std::filesystem;

// The input files an argument stands for; false when it names nothing
// readable.
bool collect(const std::string &arg, std::vector<fs::path> &files) {
  std::error_code ec;
  const fs::file_status status = fs::status(arg, ec);
  if (ec) {
    std::fprintf(stderr, "replay: %s: %s\n", arg.c_str(), ec.message().c_str());
    return false;
  }
  if (fs::is_regular_file(status)) {
    files.emplace_back(arg);
    return true;
  }
  if (!fs::is_directory(status)) {
    std::fprintf(stderr, "replay: %s: neither a file nor a folder\n", arg.c_str());
    return false;
  }
  std::vector<fs::path> found;
  for (fs::directory_iterator it(arg, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) found.push_back(it->path());
  if (ec) {
    std::fprintf(stderr, "replay: %s: %s\n", arg.c_str(), ec.message().c_str());
    return false;
  }
  std::sort(found.begin(), found.end());
  files.insert(files.end(), found.begin(), found.end());
  return true;
}

bool read_file(const fs::path &path, std::vector<char> &bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE|FOLDER...\n", argv[0]);
    return 2;
  }
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i)
    if (!collect(argv[i], files)) return 2;
  if (files.empty()) {
    std::fprintf(stderr, "replay: no input files in the arguments\n");
    return 2;
  }
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);

  std::vector<char> bytes;
  for (const fs::path &file : files) {
    if (!read_file(file, bytes)) {
      std::fprintf(stderr, "replay: %s: cannot read\n", file.c_str());
      return 2;
    }
    std::fprintf(stderr, "replay: %s (%zu bytes)\n", file.c_str(), bytes.size());
    // An exact-size block; new[] of zero elements gives a valid pointer to
    // a block that may not be read at all.
    const std::size_t size = bytes.size();
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[size]);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    LLVMFuzzerTestOneInput(copy.get(), size);
  }
  std::fprintf(stderr, "replay: %zu inputs passed\n", files.size());
  return 0;
}
