/*
 * Finds the directory of model files and resolves names inside it. The reference store tries an
 * environment variable, then a path relative to the loaded library, then a path fixed at build
 * time. A process-wide slot may hold a replacement store, and the free functions and the C entry
 * point go through current(), which picks between the two. Absent results mean that nothing usable
 * was found on disk.
 */
#include "orvane/packages/brain/model_store.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <system_error>

#include "orvane/common/shared_slot.hpp"

namespace orvane::packages::brain::model_store {
namespace fs = std::filesystem;
namespace {

common::SharedSlot<ModelStore> installed;

// The folder this library was loaded from, to find models installed beside it.
std::optional<fs::path> library_dir() {
  Dl_info info{};
  // The address of a function defined here makes dladdr report the binary that contains this code,
  // whichever program loaded it.
  if (dladdr(reinterpret_cast<const void*>(&library_dir), &info) == 0 || info.dli_fname == nullptr) {
    return std::nullopt;
  }
  std::error_code ec;
  // Links are resolved first, so the parent is the folder of the real file, not that of a symlink
  // to it.
  const fs::path library = fs::canonical(info.dli_fname, ec);
  if (ec) return std::nullopt;
  return library.parent_path();
}

// The error_code overload turns a failed lookup into an absent result instead of an exception.
std::optional<fs::path> existing_directory(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return path;
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> ReferenceModelStore::resolve_core_models_root() const {
  if (const char* configured = std::getenv("ORVANE_MODELS_DIR"); configured != nullptr && *configured != '\0') {
    // A configured path that is no directory ends the search with an absent result; the shipped
    // models are not tried.
    return existing_directory(configured);
  }
  if (const auto dir = library_dir()) {
    if (auto installed_models = existing_directory(*dir / ORVANE_LIBDIR_TO_MODELS)) {
      return fs::weakly_canonical(*installed_models);
    }
  }
  return existing_directory(ORVANE_SOURCE_MODELS_DIR);
}

std::optional<fs::path> ReferenceModelStore::resolve_artifact(std::string_view file_name) const {
  // The root is worked out anew on each call, so a changed environment variable takes effect at
  // once.
  const auto root = resolve_core_models_root();
  if (!root) return std::nullopt;
  std::error_code ec;
  fs::path path = *root / file_name;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  return path;
}

std::optional<fs::path> ReferenceModelStore::resolve_artifact_dir(std::string_view dir_name) const {
  const auto root = resolve_core_models_root();
  if (!root) return std::nullopt;
  return existing_directory(*root / dir_name);
}

std::shared_ptr<ModelStore> current() {
  // The caller shares ownership, so a store stays alive while in use even if another is installed
  // meanwhile.
  if (auto store = installed.load()) return store;
  static const auto reference = std::make_shared<ReferenceModelStore>();
  return reference;
}

void install(std::shared_ptr<ModelStore> store) { installed.store(std::move(store)); }

std::optional<fs::path> resolve_core_models_root() { return current()->resolve_core_models_root(); }
std::optional<fs::path> resolve_artifact(std::string_view file_name) { return current()->resolve_artifact(file_name); }
std::optional<fs::path> resolve_artifact_dir(std::string_view dir_name) {
  return current()->resolve_artifact_dir(dir_name);
}

}  // namespace orvane::packages::brain::model_store

// `out` must point to a constructed shared_ptr, because it is assigned to; whatever it held is
// released.
extern "C" void orvane_brain_model_store(std::shared_ptr<orvane::packages::brain::model_store::ModelStore>* out) {
  *out = orvane::packages::brain::model_store::current();
}
