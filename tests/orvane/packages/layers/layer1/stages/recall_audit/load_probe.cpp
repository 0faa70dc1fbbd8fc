// Loads the module given on the command line into this process and reports what dlopen said.
#include <dlfcn.h>

#include <cstdio>

#ifdef ORVANE_PROBE_WITH_HOST
#include "orvane/packages/context/execution_context.hpp"
#endif

int main(int argc, char** argv) {
  if (argc != 2) return 2;
#ifdef ORVANE_PROBE_WITH_HOST
  // keeps the host library among this process's dependencies
  if (orvane::packages::context::lookup({}, "x") != nullptr) return 3;
#endif
  if (dlopen(argv[1], RTLD_NOW) == nullptr) {
    std::printf("%s\n", dlerror());
    return 1;
  }
  std::printf("loaded\n");
  return 0;
}
