#include "orvane/packages/policy/rule_arbiter/onnx_model.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace orvane::packages::policy::rule_arbiter::detail {
namespace {

std::string shape_text(const std::vector<std::int64_t>& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

}  // namespace

OnnxModel::OnnxModel(const std::filesystem::path& path, int intra_op_threads) : session_(path, intra_op_threads) {}
OnnxModel::~OnnxModel() = default;

const std::vector<std::string>& OnnxModel::input_names() const noexcept { return session_.input_names(); }

std::vector<double> OnnxModel::logits(const common::tokenizer::Encoding& encoding) const {
  common::onnx::Int64Inputs inputs;
  for (const auto& [name, array] : encoding.arrays) inputs.arrays.emplace_back(name, array);
  const common::onnx::Output first = session_.run(inputs);
  // One class is probability 1 whatever the pair, which would never block.
  if (first.shape.size() != 2 || first.shape[0] < 1 || first.shape[1] < 2) {
    throw std::runtime_error("the model's first output has the shape " + shape_text(first.shape) +
                             "; expected batch x classes, at least two");
  }
  const auto classes = static_cast<std::ptrdiff_t>(first.shape[1]);
  return std::vector<double>(first.values.begin(), first.values.begin() + classes);
}

std::vector<double> softmax(std::span<const double> logits) {
  if (logits.empty()) throw std::invalid_argument("softmax of an empty logits vector");
  // NaN would compare below every threshold and read as "allow"; a broken model must fail instead.
  if (std::any_of(logits.begin(), logits.end(), [](double v) { return std::isnan(v); })) {
    throw std::domain_error("the model's logits hold NaN");
  }
  const double largest = *std::max_element(logits.begin(), logits.end());
  if (!std::isfinite(largest)) throw std::domain_error("the model's largest logit is infinite");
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
  // With 3 classes, -1 becomes 2, while -4 and 3 are refused below.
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
