#include "orvane/common/onnx/session.hpp"

#include <cpu_provider_factory.h>
#include <onnxruntime_cxx_api.h>
#include <stdlib.h>

#include <algorithm>
#include <stdexcept>

#include "orvane/common/intra_op_threads.hpp"

namespace orvane::common::onnx {
namespace {

// The runtime writes a device id and queues telemetry while its environment is being created,
// so switching it off afterwards is too late; the variable stops it up front. Set when the
// module loads, not at the first session: that one is made while other threads may be in
// getenv, and a setenv that adds a variable frees the array they are reading.
[[maybe_unused]] const bool telemetry_off = setenv("ORT_DISABLE_TELEMETRY", "1", 0) == 0;

// Created on first use, never when a module loads. Never destroyed: sessions may still be in use
// by other threads while the process exits. The runtime's own log stays quiet: its failures
// reach us as exceptions.
Ort::Env& environment() {
  static Ort::Env* const env = [] {
    auto* created = new Ort::Env(ORT_LOGGING_LEVEL_FATAL, "orvane");
    created->DisableTelemetryEvents();
    return created;
  }();
  return *env;
}

Ort::Session create_session(const std::filesystem::path& path, int intra_op_threads) {
  Ort::Env& env = environment();
  Ort::SessionOptions options;
  options.SetIntraOpNumThreads(intra_op_threads);
  Ort::ThrowOnError(OrtSessionOptionsAppendExecutionProvider_CPU(options, 1));
  return Ort::Session(env, path.c_str(), options);
}

}  // namespace

struct Session::Impl {
  // Run() is not const in the C++ API but may be called from several threads at once.
  mutable Ort::Session session;
  std::vector<std::string> input_names;
  std::vector<std::string> output_names;
  std::vector<const char*> output_name_ptrs;
  Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);

  Impl(const std::filesystem::path& path, int intra_op_threads) : session(create_session(path, intra_op_threads)) {
    input_names = session.GetInputNames();
    output_names = session.GetOutputNames();
    for (const auto& name : output_names) output_name_ptrs.push_back(name.c_str());
  }
};

Session::Session(const std::filesystem::path& path, int intra_op_threads)
    : impl_(std::make_unique<Impl>(path, intra_op_threads)) {}
Session::~Session() = default;

const std::vector<std::string>& Session::input_names() const noexcept { return impl_->input_names; }

Output Session::run(const Int64Inputs& inputs) const {
  std::vector<const char*> names;
  std::vector<Ort::Value> values;
  for (const auto& needed : impl_->input_names) {
    const auto found = std::find_if(inputs.arrays.begin(), inputs.arrays.end(),
                                    [&](const auto& named) { return named.first == needed; });
    if (found == inputs.arrays.end()) {
      throw std::invalid_argument("the model needs the input '" + needed + "', which the tokenizer does not produce");
    }
    const auto& array = found->second;
    const std::int64_t rows = std::max<std::int64_t>(inputs.rows, 1);
    const std::int64_t shape[] = {rows, static_cast<std::int64_t>(array.size()) / rows};
    names.push_back(needed.c_str());
    // The runtime only reads input buffers.
    values.push_back(Ort::Value::CreateTensor<std::int64_t>(impl_->memory, const_cast<std::int64_t*>(array.data()),
                                                            array.size(), shape, 2));
  }
  auto outputs = impl_->session.Run(Ort::RunOptions{nullptr}, names.data(), values.data(), values.size(),
                                    impl_->output_name_ptrs.data(), impl_->output_name_ptrs.size());
  if (outputs.empty() || !outputs.front().IsTensor()) throw std::runtime_error("the model's first output is not a tensor");
  const Ort::Value& first = outputs.front();
  const auto info = first.GetTensorTypeAndShapeInfo();
  Output out{info.GetShape(), {}};
  const std::size_t count = info.GetElementCount();
  switch (info.GetElementType()) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: {
      const float* data = first.GetTensorData<float>();
      out.values.assign(data, data + count);
      break;
    }
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE: {
      const double* data = first.GetTensorData<double>();
      out.values.assign(data, data + count);
      break;
    }
    default:
      throw std::runtime_error("the model's first output is neither float nor double");
  }
  return out;
}

}  // namespace orvane::common::onnx
