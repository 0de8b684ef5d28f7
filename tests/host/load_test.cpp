// A host that loads each library at run time: it resolves every declared
// name, unloads it again, and neither step writes anything.  This program
// does not call the libraries directly, so neither is loaded before dlopen.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/header_names.h"
#include "support/child.h"

namespace {

// Loads `library` in a child process, resolves every name `header` declares
// with `marker`, unloads it; nothing may be written on the way.
void expect_loads_silently(const char *library, const char *header, const char *marker) {
  SCOPED_TRACE(library);
  const auto names = tarvel_test::declared_exports(header, marker);
  ASSERT_FALSE(names.empty());
  const auto r = tarvel_test::run_child([&] {
    // Problems go to standard error, which must otherwise stay empty.
    if (dlopen(library, RTLD_NOW | RTLD_NOLOAD) != nullptr) {
      std::fputs("library already loaded before dlopen\n", stderr);
      return;
    }
    void *lib = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      std::fprintf(stderr, "dlopen: %s\n", dlerror());
      return;
    }
    for (const auto &name : names)
      if (dlsym(lib, name.c_str()) == nullptr) std::fprintf(stderr, "not resolved: %s\n", name.c_str());
    if (dlclose(lib) != 0) std::fprintf(stderr, "dlclose: %s\n", dlerror());
    if (dlopen(library, RTLD_NOW | RTLD_NOLOAD) != nullptr)
      std::fputs("library still loaded after dlclose\n", stderr);
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST(HostLoad, ResolvesEveryNameAndUnloadsSilently) {
  expect_loads_silently(TARVEL_LIBRARY_FILE, TARVEL_PUBLIC_HEADER, "TARVEL_API");
}

TEST(HostLoad, FdrResolvesEveryNameAndUnloadsSilently) {
  expect_loads_silently(TARVEL_FDR_LIBRARY_FILE, TARVEL_FDR_PUBLIC_HEADER, "TARVEL_FDR_API");
}

}  // namespace
