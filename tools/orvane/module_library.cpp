#include "module_library.hpp"

#include <dlfcn.h>

#include <stdexcept>

namespace orvane::tools {

// The program's run path names the module folders of the build tree and of an install.
ModuleLibrary::ModuleLibrary(const std::string& file_name)
    : handle_(dlopen(file_name.c_str(), RTLD_NOW | RTLD_LOCAL)), name_(file_name) {
  if (handle_ == nullptr) throw std::runtime_error("cannot load " + file_name + ": " + dlerror());
}

void* ModuleLibrary::symbol(const char* name) const {
  void* found = dlsym(handle_, name);
  if (found == nullptr) throw std::runtime_error(name_ + " does not export " + name);
  return found;
}

}  // namespace orvane::tools
