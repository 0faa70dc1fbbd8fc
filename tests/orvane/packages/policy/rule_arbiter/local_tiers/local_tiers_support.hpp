#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "orvane/common/json.hpp"
#include "orvane/packages/brain/embedder.hpp"
#include "orvane/packages/brain/model_store.hpp"
#include "orvane/packages/brain/scanner.hpp"
#include "support/log_capture.hpp"

// Fakes of the host's model services and a scratch models directory built from the fixtures
// under tests/data/models (made by models/fixtures/make_fixtures.py).
namespace orvane::testing::local_tiers {

namespace fs = std::filesystem;
namespace brain = packages::brain;
using Json = common::Json;

inline constexpr const char* kLoggerName = "orvane.packages.policy.rule_arbiter";

inline fs::path fixture(std::string_view name) { return fs::path(ORVANE_TEST_MODELS_DIR) / name; }

// A fresh directory laid out with just the files a case needs; removed at the end.
class ModelsDir {
 public:
  ModelsDir() {
    std::string pattern = (fs::temp_directory_path() / "orvane-local-tiers-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ModelsDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  ModelsDir(const ModelsDir&) = delete;
  ModelsDir& operator=(const ModelsDir&) = delete;

  const fs::path& path() const { return path_; }

  // Copies a fixture file or directory under another name.
  void add(std::string_view fixture_name, std::string_view as) const {
    fs::copy(fixture(fixture_name), path_ / as, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
  void write(std::string_view name, std::string_view text) const {
    std::ofstream(path_ / name, std::ios::binary | std::ios::trunc) << text;
  }
  void make_dir(std::string_view name) const { fs::create_directories(path_ / name); }
  void remove(std::string_view name) const { fs::remove_all(path_ / name); }

 private:
  fs::path path_;
};

// Finds files and directories under one root, counting every question.
class FakeModelStore final : public brain::model_store::ModelStore {
 public:
  explicit FakeModelStore(std::optional<fs::path> root) : root_(std::move(root)) {}

  std::optional<fs::path> resolve_core_models_root() const override {
    ++root_calls;
    {
      const std::lock_guard lock(threads_mutex_);
      root_threads_.push_back(std::this_thread::get_id());
    }
    if (fail) throw std::runtime_error("model store failed");
    return root_;
  }
  std::optional<fs::path> resolve_artifact(std::string_view file_name) const override {
    ++artifact_calls;
    if (fail) throw std::runtime_error("model store failed");
    if (!root_ || !fs::is_regular_file(*root_ / file_name)) return std::nullopt;
    return *root_ / file_name;
  }
  std::optional<fs::path> resolve_artifact_dir(std::string_view dir_name) const override {
    ++dir_calls;
    if (fail) throw std::runtime_error("model store failed");
    if (!root_ || !fs::is_directory(*root_ / dir_name)) return std::nullopt;
    return *root_ / dir_name;
  }

  mutable std::atomic<int> root_calls{0};
  mutable std::atomic<int> artifact_calls{0};
  mutable std::atomic<int> dir_calls{0};
  std::atomic<bool> fail{false};

  // The threads that asked for the models root, in order.
  std::vector<std::thread::id> root_threads() const {
    const std::lock_guard lock(threads_mutex_);
    return root_threads_;
  }

 private:
  std::optional<fs::path> root_;
  mutable std::mutex threads_mutex_;
  mutable std::vector<std::thread::id> root_threads_;
};

// Answers `available()` as told and embeds through `embed_with`, recording every call.
class FakeEmbedder final : public brain::embedder::Embedder {
 public:
  bool available() override {
    record("available");
    if (available_throws) throw std::runtime_error("embedder exploded");
    return is_available;
  }
  std::optional<brain::embedder::Matrix> embed(const std::vector<std::string>& texts) override {
    record("embed");
    {
      std::lock_guard lock(mutex_);
      embedded_.push_back(texts);
    }
    if (!embed_with) return std::nullopt;
    return embed_with(texts);
  }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::vector<std::string>> embedded() const {
    std::lock_guard lock(mutex_);
    return embedded_;
  }

  bool is_available = false;
  bool available_throws = false;
  std::function<std::optional<brain::embedder::Matrix>(const std::vector<std::string>&)> embed_with;

 private:
  void record(const char* call) {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(call);
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::vector<std::string>> embedded_;
};

// Unit vectors in two dimensions at the given angles (radians) from the first axis: a smaller
// angle to the prompt's vector means more similar.
inline brain::embedder::Matrix unit_rows(const std::vector<double>& angles) {
  brain::embedder::Matrix m{.rows = angles.size(), .cols = 2, .values = {}};
  for (const double a : angles) {
    m.values.push_back(static_cast<float>(std::cos(a)));
    m.values.push_back(static_cast<float>(std::sin(a)));
  }
  return m;
}

class FakeEngine final : public brain::scanner::ScannerEngine {
 public:
  explicit FakeEngine(Json decision) : decision_(std::move(decision)) {}
  Json decision() const override { return decision_; }

 private:
  Json decision_;
};

// Serves an engine whose `decision` mapping the test sets; counts get_engine calls.
class FakeScanner final : public brain::scanner::Scanner {
 public:
  std::shared_ptr<const brain::scanner::ScannerEngine> get_engine() override {
    ++engine_calls;
    if (fail) throw std::runtime_error("scanner failed");
    std::lock_guard lock(mutex_);
    return engine_;
  }
  Json scan_output(std::string_view) override { return Json::object(); }

  void set_decision(Json decision) {
    std::lock_guard lock(mutex_);
    engine_ = std::make_shared<FakeEngine>(std::move(decision));
  }
  void set_no_engine() {
    std::lock_guard lock(mutex_);
    engine_ = nullptr;
  }

  std::atomic<int> engine_calls{0};
  std::atomic<bool> fail{false};

 private:
  std::mutex mutex_;
  std::shared_ptr<const brain::scanner::ScannerEngine> engine_ =
      std::make_shared<FakeEngine>(Json{{"judge_v2_threshold", 0.6}});
};

// Installs the three fakes over a scratch models directory; the reference services return
// at the end. Each test case runs in its own process, so the tiers' load state starts empty.
class LocalTiersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    brain::model_store::install(store);
    brain::embedder::install(embedder);
    brain::scanner::install(scanner);
  }
  void TearDown() override {
    brain::model_store::install(nullptr);
    brain::embedder::install(nullptr);
    brain::scanner::install(nullptr);
  }

  ModelsDir models;
  std::shared_ptr<FakeModelStore> store = std::make_shared<FakeModelStore>(models.path());
  std::shared_ptr<FakeEmbedder> embedder = std::make_shared<FakeEmbedder>();
  std::shared_ptr<FakeScanner> scanner = std::make_shared<FakeScanner>();
  LogCapture log{kLoggerName};
};

inline LogLine info_line(std::string text) { return {spdlog::level::info, std::move(text)}; }
inline LogLine warning_line(std::string text) { return {spdlog::level::warn, std::move(text)}; }
inline LogLine debug_line(std::string text) { return {spdlog::level::debug, std::move(text)}; }

}  // namespace orvane::testing::local_tiers
