#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "orvane/common/intra_op_threads.hpp"

// The one place that makes ONNX Runtime sessions and runs them: the judge's local tiers and the
// reference embedder share it. ONNX Runtime's headers stay inside the .cpp.
namespace orvane::common::onnx {

// Named int64 arrays, each holding `rows` rows of the same length, laid out row after row.
struct Int64Inputs {
  std::vector<std::pair<std::string, std::vector<std::int64_t>>> arrays;
  std::int64_t rows = 1;
};

// The first output of a run, converted to double.
struct Output {
  std::vector<std::int64_t> shape;
  std::vector<double> values;
};

// One inference session on the CPU with the given intra-op thread count (the process's unless
// told). Runs may happen on any number of threads at once. The first session of the process
// creates ONNX Runtime's environment, with its telemetry switched off before anything is written.
class Session {
 public:
  // Throws std::exception (Ort::Exception) when the file cannot be loaded as a model.
  explicit Session(const std::filesystem::path& path, int intra_op_threads = common::intra_op_threads());
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::vector<std::string>& input_names() const noexcept;

  // Feeds the arrays the session declares (the others are dropped) and returns the first output.
  // Throws when a declared input is missing, when the run fails, or when the first output is not
  // a float or double tensor.
  Output run(const Int64Inputs& inputs) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::common::onnx
