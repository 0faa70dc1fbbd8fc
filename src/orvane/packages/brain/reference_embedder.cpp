#include "orvane/packages/brain/reference_embedder.hpp"

#include <cpu_provider_factory.h>
#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "orvane/common/intra_op_threads.hpp"
#include "orvane/common/tokenizer/tokenizer.hpp"
#include "orvane/packages/brain/model_store.hpp"

namespace orvane::packages::brain::embedder {
namespace {

constexpr const char* kModelFile = "policy_embedder_int8.onnx";
constexpr const char* kTokenizerDir = "policy_embedder_tokenizer";
constexpr std::size_t kMaxLength = 160;

// ONNX Runtime keeps one environment per process; this handle shares it with other users.
Ort::Env& ort_env() {
  static Ort::Env* const env = new Ort::Env(ORT_LOGGING_LEVEL_FATAL, "orvane.packages.brain.embedder");
  return *env;
}

void normalise(std::span<float> row) {
  double norm = 0.0;
  for (const float v : row) norm += static_cast<double>(v) * v;
  norm = std::sqrt(norm);
  if (norm == 0.0) return;
  for (float& v : row) v = static_cast<float>(v / norm);
}

}  // namespace

struct ReferenceEmbedder::Model {
  Model(const std::filesystem::path& model_path, const std::filesystem::path& tokenizer_dir)
      : session(make_session(model_path)), tokenizer(common::tokenizer::Tokenizer::load(tokenizer_dir)) {
    input_names = session.GetInputNames();
    output_names = session.GetOutputNames();
    if (output_names.empty()) throw std::runtime_error("the embedding model has no output");
  }

  static Ort::Session make_session(const std::filesystem::path& path) {
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(common::intra_op_threads());
    Ort::ThrowOnError(OrtSessionOptionsAppendExecutionProvider_CPU(options, 1));
    return Ort::Session(ort_env(), path.c_str(), options);
  }

  Matrix embed(const std::vector<std::string>& texts) const {
    const std::int64_t rows = static_cast<std::int64_t>(texts.size());
    // Gathers each named array of every text into one rows x kMaxLength batch.
    std::vector<std::vector<std::int64_t>> batches(input_names.size());
    for (const std::string& text : texts) {
      const auto encoding = tokenizer.encode(text, kMaxLength);
      for (std::size_t i = 0; i < input_names.size(); ++i) {
        const auto found = std::find_if(encoding.arrays.begin(), encoding.arrays.end(),
                                        [&](const auto& named) { return named.first == input_names[i]; });
        if (found == encoding.arrays.end()) {
          throw std::runtime_error("the embedding model needs the input '" + input_names[i] + "'");
        }
        batches[i].insert(batches[i].end(), found->second.begin(), found->second.end());
      }
    }
    const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    const std::int64_t shape[] = {rows, static_cast<std::int64_t>(kMaxLength)};
    std::vector<Ort::Value> inputs;
    std::vector<const char*> names;
    for (std::size_t i = 0; i < input_names.size(); ++i) {
      names.push_back(input_names[i].c_str());
      inputs.push_back(Ort::Value::CreateTensor<std::int64_t>(memory, batches[i].data(), batches[i].size(), shape, 2));
    }
    const char* output = output_names.front().c_str();
    auto outputs = session.Run(Ort::RunOptions{nullptr}, names.data(), inputs.data(), inputs.size(), &output, 1);
    const auto info = outputs.front().GetTensorTypeAndShapeInfo();
    const auto out_shape = info.GetShape();
    if (out_shape.size() != 2 || out_shape[0] != rows) throw std::runtime_error("unexpected embedding shape");

    Matrix matrix{.rows = static_cast<std::size_t>(rows), .cols = static_cast<std::size_t>(out_shape[1])};
    const float* data = outputs.front().GetTensorData<float>();
    matrix.values.assign(data, data + matrix.rows * matrix.cols);
    for (std::size_t r = 0; r < matrix.rows; ++r) {
      normalise(std::span<float>(matrix.values.data() + r * matrix.cols, matrix.cols));
    }
    return matrix;
  }

  mutable Ort::Session session;  // Run() may be called from several threads at once
  common::tokenizer::Tokenizer tokenizer;
  std::vector<std::string> input_names;
  std::vector<std::string> output_names;
};

ReferenceEmbedder::ReferenceEmbedder() = default;
ReferenceEmbedder::~ReferenceEmbedder() = default;

const ReferenceEmbedder::Model* ReferenceEmbedder::model() {
  std::call_once(load_once_, [this] {
    try {
      const auto path = model_store::resolve_artifact(kModelFile);
      const auto tokenizer_dir = model_store::resolve_artifact_dir(kTokenizerDir);
      if (path && tokenizer_dir) model_ = std::make_unique<const Model>(*path, *tokenizer_dir);
    } catch (const std::exception&) {
      model_.reset();  // a model that cannot be loaded leaves the embedder unavailable
    }
  });
  return model_.get();
}

bool ReferenceEmbedder::available() { return model() != nullptr; }

std::optional<Matrix> ReferenceEmbedder::embed(const std::vector<std::string>& texts) {
  const Model* loaded = model();
  if (loaded == nullptr) return std::nullopt;
  return loaded->embed(texts);
}

}  // namespace orvane::packages::brain::embedder
