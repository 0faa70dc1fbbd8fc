// These suites pin the deterministic detectors: whatever model is shipped, they scan without it
// (the model's own tests are injection_classifier_test.cpp).
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class WithoutInjectionModel : public ::testing::Environment {
 public:
  void SetUp() override { ::setenv("ORVANE_MODELS_DIR", "/nonexistent/orvane-models", 1); }
};

[[maybe_unused]] ::testing::Environment* const kWithoutInjectionModel =
    ::testing::AddGlobalTestEnvironment(new WithoutInjectionModel);

}  // namespace
