#pragma once

#include <string>

namespace orvane::tools {

// A module loaded with dlopen, as the gateway loads it. Like the gateway, the program never
// unloads it: its models and caches live until the process ends.
class ModuleLibrary {
 public:
  // Found through the program's run path (build tree or install prefix); throws
  // std::runtime_error with dlerror's text when the module cannot be loaded.
  explicit ModuleLibrary(const std::string& file_name);

  // The named symbol; throws when the module does not export it.
  void* symbol(const char* name) const;

  template <class T>
  T* function(const char* name) const {
    return reinterpret_cast<T*>(symbol(name));
  }

 private:
  void* handle_;
  std::string name_;
};

}  // namespace orvane::tools
