/*
 * Helpers that let the stage tests swap the scanner, build a context from one state entry and turn
 * the outcome of a check into a comparable string. The scanner is installed for the whole process,
 * so a guard must outlive the calls that need its scanner.
 */
#pragma once

#include <gmock/gmock.h>

#include <memory>
#include <string>
#include <string_view>

#include "orvane/packages/brain/scanner.hpp"
#include "orvane/packages/context/execution_context.hpp"
#include "orvane/packages/layers/layer1/exceptions.hpp"
#include "orvane/packages/layers/layer1/stages/recall_audit/recall_audit_stage.hpp"

namespace orvane::packages::layers::layer1::stages::recall_audit::test_support {

using Json = nlohmann::ordered_json;

inline constexpr const char* kLoggerName = "orvane.packages.layers.layer1.stages.recall_audit";
inline constexpr const char* kStartLine = "Layer 1: Running Local Recall Audit...";

class MockScanner : public brain::scanner::Scanner {
 public:
  MOCK_METHOD(std::shared_ptr<const brain::scanner::ScannerEngine>, get_engine, (), (override));
  MOCK_METHOD(Json, scan_output, (std::string_view text), (override));
};

// Installs a scanner for the life of the guard; the reference scanner comes back afterwards.
class ScannerGuard {
 public:
  explicit ScannerGuard(std::shared_ptr<brain::scanner::Scanner> scanner) { brain::scanner::install(std::move(scanner)); }
  // Resets to the default instead of restoring what was installed before, so ending an inner guard
  // also removes an outer guard's scanner.
  ~ScannerGuard() { brain::scanner::install(nullptr); }
  // A copy would uninstall the scanner in its own destructor while the original guard was still in
  // use.
  ScannerGuard(const ScannerGuard&) = delete;
  ScannerGuard& operator=(const ScannerGuard&) = delete;
};

inline context::ExecutionContext context_with(std::string_view key, context::StateValue value) {
  context::ExecutionContext context;
  context.state.emplace(std::string(key), std::move(value));
  return context;
}

inline std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  // Counts bytes: a two-byte piece repeated 10000 times needs 20000.
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The RecallAuditError message of a rejected check, or "" when the check passed.
inline std::string rejection(base::Layer1Stage& stage, context::ExecutionContext& context) {
  try {
    // get() rethrows the error held by the task. Any other exception type leaves this function and
    // fails the test.
    stage.process(context).get();
  } catch (const exceptions::RecallAuditError& e) {
    return e.what();
  }
  return {};
}

}  // namespace orvane::packages::layers::layer1::stages::recall_audit::test_support
