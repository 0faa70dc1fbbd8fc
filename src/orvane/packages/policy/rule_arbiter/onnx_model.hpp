#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/common/onnx/session.hpp"
#include "orvane/common/tokenizer/tokenizer.hpp"

// ONNX Runtime sessions of the local model tiers and the pair probability that both tiers use.
namespace orvane::packages::policy::rule_arbiter::detail {

// Every pair is truncated and padded to exactly this many tokens.
inline constexpr std::size_t MAX_SEQUENCE_LENGTH = 160;

// One inference session on the CPU, with the process's intra-op thread count unless told.
// Runs may happen on any number of threads at once.
class OnnxModel {
 public:
  // Throws std::exception (Ort::Exception) when the file cannot be loaded as a model.
  explicit OnnxModel(const std::filesystem::path& path, int intra_op_threads = common::intra_op_threads());
  ~OnnxModel();  // out of line: the session's code stays inside the module
  OnnxModel(const OnnxModel&) = delete;
  OnnxModel& operator=(const OnnxModel&) = delete;

  const std::vector<std::string>& input_names() const noexcept;

  // Feeds the encoding's arrays that the session declares (the others are dropped) as int64
  // 1 x n tensors and returns the first row of the first output. Throws when the session
  // declares an input the encoding lacks, when the run fails, or when the first output is
  // not a float batch x classes tensor with at least two classes.
  std::vector<double> logits(const common::tokenizer::Encoding& encoding) const;

 private:
  common::onnx::Session session_;
};

// Softmax with the largest logit subtracted first, in double. Throws std::domain_error on a NaN
// logit or an infinite largest one.
std::vector<double> softmax(std::span<const double> logits);

// probabilities[index], a negative index counting from the end. Throws std::out_of_range
// when the index lies outside the vector.
double select_class(std::span<const double> probabilities, std::int64_t index);

// Class probabilities of the pair (first, second) encoded to MAX_SEQUENCE_LENGTH tokens.
std::vector<double> pair_probabilities(const OnnxModel& model, const common::tokenizer::Tokenizer& tokenizer,
                                       std::string_view first, std::string_view second);

// The probability of one class of the pair; see select_class for the index.
double pair_probability(const OnnxModel& model, const common::tokenizer::Tokenizer& tokenizer,
                        std::string_view first, std::string_view second, std::int64_t class_index);

}  // namespace orvane::packages::policy::rule_arbiter::detail
