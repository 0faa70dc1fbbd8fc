#include "orvane/packages/layers/layer1/stages/recall_audit/poisoning_patterns.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <utility>

namespace orvane::packages::layers::layer1::stages::recall_audit {
namespace {

struct CodeFree {
  void operator()(pcre2_code* code) const noexcept { pcre2_code_free(code); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* data) const noexcept { pcre2_match_data_free(data); }
};
using Code = std::unique_ptr<pcre2_code, CodeFree>;
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataFree>;

// Unicode \s and case folding as the patterns are written for; a malformed byte in a history
// must not make the whole search fail, it just cannot be part of a match.
constexpr std::uint32_t kCompileOptions = PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS | PCRE2_MATCH_INVALID_UTF;

std::string pcre2_message(int code) {
  std::array<PCRE2_UCHAR, 256> buffer{};
  if (pcre2_get_error_message(code, buffer.data(), buffer.size()) < 0) return "error " + std::to_string(code);
  return reinterpret_cast<const char*>(buffer.data());
}

std::string describe(std::size_t index, const std::string& source) {
  return "poisoning pattern " + std::to_string(index + 1) + " ('" + source + "')";
}

Code compile(std::size_t index, const std::string& source) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  Code code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), kCompileOptions, &error,
                          &offset, nullptr));
  if (!code) {
    throw PatternError("cannot compile " + describe(index, source) + ": " + pcre2_message(error) + " at offset " +
                       std::to_string(offset));
  }
  // The interpreter is about a thousand times slower on caseless Unicode searches, so a list
  // without JIT code is refused rather than quietly slow.
  if (const int rc = pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE); rc != 0) {
    throw PatternError("cannot JIT-compile " + describe(index, source) + ": " + pcre2_message(rc));
  }
  return code;
}

}  // namespace

struct PatternList::Compiled {
  std::vector<std::string> sources;
  std::vector<Code> codes;
};

PatternList::PatternList(std::vector<std::string> sources) {
  auto compiled = std::make_shared<Compiled>();
  compiled->codes.reserve(sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) compiled->codes.push_back(compile(i, sources[i]));
  compiled->sources = std::move(sources);
  compiled_ = std::move(compiled);
}

PatternList::PatternList(std::initializer_list<std::string_view> sources)
    : PatternList(std::vector<std::string>(sources.begin(), sources.end())) {}

const std::vector<std::string>& PatternList::sources() const noexcept { return compiled_->sources; }

std::vector<std::string> PatternList::search(std::string_view text) const {
  std::vector<std::string> matched;
  if (compiled_->codes.empty()) return matched;
  // Per call, so one list serves any number of threads; one pair of offsets is all a yes/no needs.
  const MatchData data(pcre2_match_data_create(1, nullptr));
  if (!data) throw std::bad_alloc();
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  for (std::size_t i = 0; i < compiled_->codes.size(); ++i) {
    const int rc = pcre2_match(compiled_->codes[i].get(), subject, text.size(), 0, 0, data.get(), nullptr);
    if (rc >= 0) {
      matched.push_back(compiled_->sources[i]);
    } else if (rc != PCRE2_ERROR_NOMATCH) {
      throw std::runtime_error("cannot search with " + describe(i, compiled_->sources[i]) + ": " + pcre2_message(rc));
    }
  }
  return matched;
}

std::string list_display(const std::vector<std::string>& sources) {
  std::string out = "[";
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (i > 0) out += ", ";
    out += '\'';
    for (const char c : sources[i]) {
      if (c == '\\') out += '\\';
      out += c;
    }
    out += '\'';
  }
  out += ']';
  return out;
}

}  // namespace orvane::packages::layers::layer1::stages::recall_audit
