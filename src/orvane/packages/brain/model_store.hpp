#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "orvane/export/brain.hpp"

// Where the shipped model artifacts lie.
namespace orvane::packages::brain::model_store {

class ORVANE_BRAIN_EXPORT ModelStore {
 public:
  virtual ~ModelStore() = default;
  // The directory of the shipped core models, or absent when there is none.
  virtual std::optional<std::filesystem::path> resolve_core_models_root() const = 0;
  // Full path of a shipped file, or absent when it is not shipped.
  virtual std::optional<std::filesystem::path> resolve_artifact(std::string_view file_name) const = 0;
  // Full path of a shipped directory, or absent.
  virtual std::optional<std::filesystem::path> resolve_artifact_dir(std::string_view dir_name) const = 0;
};

// ORVANE_MODELS_DIR when set and not empty, else the models shipped with the libraries.
class ORVANE_BRAIN_EXPORT ReferenceModelStore final : public ModelStore {
 public:
  std::optional<std::filesystem::path> resolve_core_models_root() const override;
  std::optional<std::filesystem::path> resolve_artifact(std::string_view file_name) const override;
  std::optional<std::filesystem::path> resolve_artifact_dir(std::string_view dir_name) const override;
};

// The store in use; a host replaces it at run time, and null brings back the reference store.
ORVANE_BRAIN_EXPORT std::shared_ptr<ModelStore> current();
ORVANE_BRAIN_EXPORT void install(std::shared_ptr<ModelStore> store);

ORVANE_BRAIN_EXPORT std::optional<std::filesystem::path> resolve_core_models_root();
ORVANE_BRAIN_EXPORT std::optional<std::filesystem::path> resolve_artifact(std::string_view file_name);
ORVANE_BRAIN_EXPORT std::optional<std::filesystem::path> resolve_artifact_dir(std::string_view dir_name);

}  // namespace orvane::packages::brain::model_store

// The lookup that modules use at call time, so that they load without the host present.
extern "C" ORVANE_BRAIN_EXPORT void orvane_brain_model_store(std::shared_ptr<orvane::packages::brain::model_store::ModelStore>* out);
