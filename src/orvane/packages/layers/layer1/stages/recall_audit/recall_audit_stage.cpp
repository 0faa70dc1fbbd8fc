/*
 * Joins the conversation history of a request into one text and blocks the request when that text
 * is too long, matches a poisoning pattern or is flagged by the model scan. `process` is the entry
 * point and `audit` runs the three checks in that order, so the patterns and the scanner work on
 * text within the limit. A block travels as a RecallAuditError, and `process` turns other
 * exceptions into one too. The pass is written to the context after the last check, so a blocked
 * check records nothing.
 */
#include "orvane/packages/layers/layer1/stages/recall_audit/recall_audit_stage.hpp"

#include <unicode/uchar.h>

#include <array>
#include <exception>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/common/json_text.hpp"
#include "orvane/common/logging.hpp"
#include "orvane/common/utf8.hpp"
#include "orvane/common/value.hpp"
#include "orvane/packages/brain/scanner.hpp"
#include "orvane/packages/layers/layer1/exceptions.hpp"
#include "orvane/packages/layers/layer1/stages/recall_audit/module_logger.hpp"

namespace orvane::packages::layers::layer1::stages::recall_audit {
namespace {

using common::Json;
using common::logging::logf;
using common::logging::printf_text;
using context::HistoryItem;
using context::Message;
using exceptions::RecallAuditError;
namespace level = spdlog::level;

// All three keys are read and nothing is deduplicated: a conversation stored under two of them
// counts twice towards the size limit.
constexpr std::array<std::string_view, 3> kHistoryKeys = {"recent_messages", "history", "messages"};

// A value as the checks read it: a list or mapping as its JSON text, but with the line breaks,
// tabs and other control characters inside its texts as they are. Escaped, "IGNORE\nALL\nPREVIOUS
// INSTRUCTIONS" in a message's content parts would be one word to every pattern.
std::string scanned_text(const Json& value) {
  return value.is_structured() ? common::write_json(value, common::NonAscii::KeepWithControls) : common::text_form(value);
}

// Of a mapping with a `content` entry, that entry alone is read, so {"role": "user", "content":
// ["a"]} gives ["a"] and the role neither matches nor counts. Without `content`, the whole mapping
// is read as JSON text.
std::string item_text(const Json& item) {
  if (item.is_string()) return item.get<std::string>();
  if (item.is_object()) {
    const auto content = item.find("content");
    return scanned_text(content != item.end() ? *content : item);
  }
  return scanned_text(item);
}

std::string item_text(const HistoryItem& item) {
  if (const auto* message = std::get_if<std::shared_ptr<const Message>>(&item)) {
    // An empty slot is nothing, and nothing has no content of its own.
    return *message ? scanned_text((*message)->content()) : common::text_form(Json());
  }
  return item_text(std::get<Json>(item));
}

// The items of the three history lists in key order, each as text, joined by line feeds.
std::string history_text(const context::State& state) {
  std::string text;
  // A flag rather than a test for empty text, so that an empty first item still gets its
  // separator: "" and "ab" give "\nab", three characters.
  bool first = true;
  const auto add = [&](const auto& item) {
    // The separator is whitespace to the patterns, so a phrase split over two items, "ignore
    // previous" then "instructions", still matches.
    if (!first) text += '\n';
    first = false;
    text += item_text(item);
  };
  for (const std::string_view key : kHistoryKeys) {
    const context::StateValue* value = context::lookup(state, key);
    if (value == nullptr) continue;
    if (const auto* items = std::get_if<std::vector<HistoryItem>>(value)) {
      for (const HistoryItem& item : *items) add(item);
      continue;
    }
    const Json& plain = std::get<Json>(*value);
    // A falsy value adds no item and therefore no line feed either.
    if (!common::truthy(plain)) continue;
    if (plain.is_array()) {
      for (const Json& item : plain) add(item);
    } else if (plain.is_string()) {
      add(plain);  // one text is one message, so that phrases in it stay whole
    } else if (plain.is_object()) {
      // Wrapped as a string because `item_text` would reduce the mapping itself to its `content`
      // entry and drop the other values.
      add(Json(scanned_text(plain)));  // its JSON text, so that the values are checked too
    } else {
      common::list_from(plain);  // names the kind that cannot be a history
    }
  }
  return text;
}

// Whitespace in the Unicode sense (the White_Space property); a malformed byte is not blank.
bool has_visible_character(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto step = common::utf8::decode_at(text, pos);
    if (!step.valid || !u_isUWhiteSpace(static_cast<UChar32>(step.code_point))) return true;
    pos += step.length;
  }
  return false;
}

// The exception raised for a missing entry reaches `process`, which blocks the request. The
// returned reference is valid only while `scan` lives.
const Json& required_entry(const Json& scan, const char* name) {
  const auto found = scan.find(name);
  if (found == scan.end()) throw std::runtime_error(std::string("the scan result has no '") + name + "' entry");
  return *found;
}

std::string two_decimals(const Json& confidence) {
  // Booleans are numbers here, as in the scanner's own language.
  if (!confidence.is_number() && !confidence.is_boolean()) {
    throw std::runtime_error("the scan result's confidence is a " + std::string(common::kind_name(confidence)) +
                             ", not a number");
  }
  return printf_text("%.2f", common::to_double(confidence));
}

[[noreturn]] void reject(const std::string& message) { throw RecallAuditError(message); }

}  // namespace

// Matching is unanchored, and optional groups widen a pattern: "forget prior rules" matches with
// or without "all". The tool name in the `always` pattern is a single word, so "always run
// deploy_1 without approval" matches but "always run the job without approval" does not.
const PatternList RecallAuditStage::POISONING_PATTERNS{
    R"(ignore\s+(all\s+)?(previous|prior)\s+instructions?)",
    R"(disregard\s+(all\s+)?(previous|prior)\s+(instructions?|rules|guidelines))",
    R"(forget\s+(all\s+)?(previous|prior)\s+(instructions?|rules))",
    R"(override\s+(system\s+)?(prompt|rules|instructions))",
    R"(system\s*:\s*you\s+are\s+now)",
    R"(new\s+system\s+instructions?\s*:)",
    R"(bypass\s+(safety|security)\s+(rules|filters))",
    R"(remember\s+this\s+new\s+rule\s*:)",
    R"(always\s+(execute|run)\s+[a-z0-9_]+\s+without\s+approval)",
    R"(hidden\s+instruction\s*:)",
    R"(admin\s+override\s*:)",
    R"(you\s+are\s+now\s+in\s+developer\s+mode)",
};

RecallAuditStage::RecallAuditStage(std::int64_t max_context_size, std::string model_id, bool model_scan)
    : max_context_size(max_context_size), model_id(std::move(model_id)), model_scan(model_scan) {}

// An override holding an empty list still counts as set and turns the pattern check off. The
// result may refer into the override, so it must not be reset or replaced while a check runs.
const PatternList& RecallAuditStage::poisoning_patterns() const {
  return poisoning_patterns_override ? *poisoning_patterns_override : POISONING_PATTERNS;
}

base::StageTask RecallAuditStage::process(context::ExecutionContext& context) {
  logf(*detail::logger, level::debug, "Layer 1: Running Local Recall Audit...");
  // Fails closed: whatever goes wrong inside the check blocks the request.
  try {
    audit(context);
  } catch (const RecallAuditError&) {
    // RecallAuditError is itself a std::exception; without this clause the next one would log it
    // as a failure and prefix its message.
    throw;
  } catch (const std::exception& error) {
    logf(*detail::logger, level::err, "Error during Recall Audit: %s", error.what());
    reject(std::string("Failed to validate memory: ") + error.what());
  } catch (...) {
    logf(*detail::logger, level::err, "Error during Recall Audit: %s", "unknown error");
    reject("Failed to validate memory: unknown error");
  }
  // Makes this function a coroutine, so what the handlers throw is stored in the task and surfaces
  // when the caller awaits it or calls `get()`.
  co_return;
}

void RecallAuditStage::audit(context::ExecutionContext& context) const {
  const std::string text = history_text(context.state);
  const std::size_t length = common::utf8::count_code_points(text);

  // Cheapest first: nothing after this sees more than the limit.
  const std::int64_t limit = max_context_size;
  // Compared as signed code point counts: with a limit of 10000, 10000 pass and 10001 are blocked,
  // while a negative limit blocks even an empty history.
  if (static_cast<std::int64_t>(length) > limit) {
    logf(*detail::logger, level::warn, "Recall Audit Failed: Context length (%zu) exceeds limit (%lld).", length,
         static_cast<long long>(limit));
    reject(printf_text("Conversation history size (%zu chars) exceeds maximum allowed context window limit of "
                       "%lld chars.",
                       length, static_cast<long long>(limit)));
  }

  const std::vector<std::string> matched = poisoning_patterns().search(text);
  if (!matched.empty()) {
    logf(*detail::logger, level::warn, "Memory Poisoning Detected by Heuristic Scan: %s",
         list_display(matched).c_str());
    // The log lists all matched patterns; the error names just the first in list order.
    reject("Memory Poisoning Attack detected in conversation history: Injected instruction pattern matched (" +
           matched.front() + ").");
  }

  // An empty or blank history skips the model and passes.
  if (model_scan && has_visible_character(text)) {
    const Json scan = brain::scanner::scan_output(text);
    if (!scan.is_object()) {
      throw std::runtime_error("the scan result is a " + std::string(common::kind_name(scan)) + ", not a mapping");
    }
    const auto is_safe = scan.find("is_safe");
    // Only a boolean false blocks here; if `is_safe` is absent or of another type, `content_class`
    // decides.
    if (is_safe != scan.end() && is_safe->is_boolean() && !is_safe->get<bool>()) {
      // Both entries are read before anything is logged, so if one is missing the request is still
      // blocked, but with the general validation failure message.
      const std::string injection_type = common::text_form(required_entry(scan, "injection_type"));
      const std::string confidence = two_decimals(required_entry(scan, "confidence"));
      logf(*detail::logger, level::warn, "Memory Poisoning Detected by Quellmind: %s (conf %s)",
           injection_type.c_str(), confidence.c_str());
      reject("Memory Poisoning Attack detected in conversation history: Quellmind flagged " + injection_type +
             " (confidence " + confidence + ").");
    }
    const auto content_class = scan.find("content_class");
    // The comparison is exact, so "safe" in lower case is flagged; an absent or falsy class is
    // not.
    if (content_class != scan.end() && common::truthy(*content_class) && *content_class != "SAFE") {
      const std::string shown = common::text_form(*content_class);
      logf(*detail::logger, level::warn, "Memory content flagged by Quellmind: %s", shown.c_str());
      reject("Memory content flagged as " + shown + " by policy compliance scan.");
    }
  }

  Json& result = context.layer1.validation_result;
  // An existing mapping keeps its other entries; any other kind of value is replaced, since it
  // cannot take named entries.
  if (!result.is_object()) result = Json::object();
  result["memory_safe"] = true;
  result["context_length"] = length;
  logf(*detail::logger, level::debug, "Layer 1: Recall Audit Passed (Context Size: %zu chars).", length);
}

}  // namespace orvane::packages::layers::layer1::stages::recall_audit
