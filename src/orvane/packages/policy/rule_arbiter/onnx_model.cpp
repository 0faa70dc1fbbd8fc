#include "orvane/packages/policy/rule_arbiter/onnx_model.hpp"

#include <cpu_provider_factory.h>
#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "orvane/common/intra_op_threads.hpp"

namespace orvane::packages::policy::rule_arbiter::detail {
namespace {

// Created on first use, never when the module loads. Never destroyed: sessions may still be
// in use by other threads while the process exits. The runtime's own log stays quiet: its
// failures reach us as exceptions, which the tiers log or pass on.
Ort::Env& ort_env() {
  static Ort::Env* const env = new Ort::Env(ORT_LOGGING_LEVEL_FATAL, "orvane.packages.policy.rule_arbiter");
  return *env;
}

Ort::Session create_session(const std::filesystem::path& path) {
  Ort::Env& env = ort_env();
  Ort::SessionOptions options;
  options.SetIntraOpNumThreads(common::intra_op_threads());
  Ort::ThrowOnError(OrtSessionOptionsAppendExecutionProvider_CPU(options, 1));
  return Ort::Session(env, path.c_str(), options);
}

std::string shape_text(const std::vector<std::int64_t>& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

}  // namespace

struct OnnxModel::Impl {
  // Run() is not const in the C++ API but may be called from several threads at once.
  mutable Ort::Session session;
  std::vector<std::string> input_names;
  std::vector<std::string> output_names;
  std::vector<const char*> output_name_ptrs;
  Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);

  explicit Impl(const std::filesystem::path& path) : session(create_session(path)) {
    input_names = session.GetInputNames();
    output_names = session.GetOutputNames();
    for (const auto& name : output_names) output_name_ptrs.push_back(name.c_str());
  }
};

OnnxModel::OnnxModel(const std::filesystem::path& path) : impl_(std::make_unique<Impl>(path)) {}
OnnxModel::~OnnxModel() = default;

const std::vector<std::string>& OnnxModel::input_names() const noexcept { return impl_->input_names; }

std::vector<double> OnnxModel::logits(const common::tokenizer::Encoding& encoding) const {
  std::vector<const char*> names;
  std::vector<Ort::Value> values;
  for (const auto& [name, array] : encoding.arrays) {
    if (std::find(impl_->input_names.begin(), impl_->input_names.end(), name) == impl_->input_names.end()) continue;
    const std::int64_t shape[] = {1, static_cast<std::int64_t>(array.size())};
    names.push_back(name.c_str());
    // The runtime only reads input buffers.
    values.push_back(Ort::Value::CreateTensor<std::int64_t>(impl_->memory, const_cast<std::int64_t*>(array.data()),
                                                            array.size(), shape, 2));
  }
  if (names.size() != impl_->input_names.size()) {
    for (const auto& needed : impl_->input_names) {
      if (std::none_of(names.begin(), names.end(), [&](const char* fed) { return needed == fed; })) {
        throw std::invalid_argument("the model needs the input '" + needed + "', which the tokenizer does not produce");
      }
    }
  }

  auto outputs = impl_->session.Run(Ort::RunOptions{nullptr}, names.data(), values.data(), values.size(),
                                    impl_->output_name_ptrs.data(), impl_->output_name_ptrs.size());
  if (outputs.empty() || !outputs.front().IsTensor()) throw std::runtime_error("the model's first output is not a tensor");
  const Ort::Value& first = outputs.front();
  const auto info = first.GetTensorTypeAndShapeInfo();
  const auto shape = info.GetShape();
  if (shape.size() != 2 || shape[0] < 1) {
    throw std::runtime_error("the model's first output has the shape " + shape_text(shape) +
                             "; expected batch x classes");
  }
  const auto classes = static_cast<std::size_t>(shape[1]);
  switch (info.GetElementType()) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: {
      const float* row = first.GetTensorData<float>();
      return std::vector<double>(row, row + classes);
    }
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE: {
      const double* row = first.GetTensorData<double>();
      return std::vector<double>(row, row + classes);
    }
    default:
      throw std::runtime_error("the model's first output is neither float nor double");
  }
}

std::vector<double> softmax(std::span<const double> logits) {
  if (logits.empty()) throw std::invalid_argument("softmax of an empty logits vector");
  const double largest = *std::max_element(logits.begin(), logits.end());
  std::vector<double> out(logits.size());
  double sum = 0.0;
  for (std::size_t i = 0; i < logits.size(); ++i) {
    out[i] = std::exp(logits[i] - largest);
    sum += out[i];
  }
  for (double& value : out) value /= sum;
  return out;
}

double select_class(std::span<const double> probabilities, std::int64_t index) {
  const auto size = static_cast<std::int64_t>(probabilities.size());
  const std::int64_t at = index < 0 ? size + index : index;
  if (index < -size || at >= size) {
    throw std::out_of_range("class index " + std::to_string(index) + " is outside the " + std::to_string(size) +
                            " classes of the model");
  }
  return probabilities[static_cast<std::size_t>(at)];
}

std::vector<double> pair_probabilities(const OnnxModel& model, const common::tokenizer::Tokenizer& tokenizer,
                                       std::string_view first, std::string_view second) {
  return softmax(model.logits(tokenizer.encode_pair(first, second, MAX_SEQUENCE_LENGTH)));
}

double pair_probability(const OnnxModel& model, const common::tokenizer::Tokenizer& tokenizer,
                        std::string_view first, std::string_view second, std::int64_t class_index) {
  return select_class(pair_probabilities(model, tokenizer, first, second), class_index);
}

}  // namespace orvane::packages::policy::rule_arbiter::detail
