// A host that loads the library at run time: it resolves every declared
// name, unloads it again, and neither step writes anything.  This program
// does not call the library directly, so the library is not loaded before
// dlopen.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/header_names.h"
#include "support/child.h"

namespace {

TEST(HostLoad, ResolvesEveryNameAndUnloadsSilently) {
  const auto names = tarvel_test::declared_exports(TARVEL_PUBLIC_HEADER);
  ASSERT_FALSE(names.empty());
  const auto r = tarvel_test::run_child([&] {
    // Problems go to standard error, which must otherwise stay empty.
    if (dlopen(TARVEL_LIBRARY_FILE, RTLD_NOW | RTLD_NOLOAD) != nullptr) {
      std::fputs("library already loaded before dlopen\n", stderr);
      return;
    }
    void *lib = dlopen(TARVEL_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      std::fprintf(stderr, "dlopen: %s\n", dlerror());
      return;
    }
    for (const auto &name : names)
      if (dlsym(lib, name.c_str()) == nullptr) std::fprintf(stderr, "not resolved: %s\n", name.c_str());
    if (dlclose(lib) != 0) std::fprintf(stderr, "dlclose: %s\n", dlerror());
    if (dlopen(TARVEL_LIBRARY_FILE, RTLD_NOW | RTLD_NOLOAD) != nullptr)
      std::fputs("library still loaded after dlclose\n", stderr);
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

}  // namespace
