#include "orvane/packages/brain/quellmind/regex.hpp"

#include <algorithm>
#include <array>
#include <new>
#include <stdexcept>

namespace orvane::packages::brain::scanner::quellmind {
namespace {

std::string pcre2_message(int code) {
  std::array<PCRE2_UCHAR, 256> buffer{};
  if (pcre2_get_error_message(code, buffer.data(), buffer.size()) < 0) return "error " + std::to_string(code);
  return reinterpret_cast<const char*>(buffer.data());
}

// The JIT's own stack (32 KiB) runs out after about a thousand repetitions of a group such as
// "(?: (?:all|the|of))*", which a history of a few kilobytes holds ("ignore the the the ...").
// Each thread gets a larger one, committed by the system only as far as a match uses it.
constexpr std::size_t kJitStackStart = 32 * 1024;
constexpr std::size_t kJitStackMax = 8 * 1024 * 1024;

pcre2_match_context* match_context() {
  struct Context {
    Context()
        : stack(pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr)),
          context(pcre2_match_context_create(nullptr)) {
      if (stack == nullptr || context == nullptr) {
        pcre2_jit_stack_free(stack);
        pcre2_match_context_free(context);
        throw std::bad_alloc();
      }
      pcre2_jit_stack_assign(context, nullptr, stack);
    }
    ~Context() {
      pcre2_match_context_free(context);
      pcre2_jit_stack_free(stack);
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    pcre2_jit_stack* stack;
    pcre2_match_context* context;
  };
  thread_local const Context per_thread;
  return per_thread.context;
}

}  // namespace

std::string phrase_pattern(std::string_view source) {
  static constexpr std::string_view kSeparator = R"([\s*_~\-]+)";
  static constexpr std::string_view kOptionalSeparator = R"([\s*_~\-]*)";
  std::string out;
  bool in_class = false;
  for (std::size_t i = 0; i < source.size(); ++i) {
    const char c = source[i];
    if (c == '\\' && i + 1 < source.size()) {
      out += c;
      out += source[++i];
      continue;
    }
    if (in_class) {
      in_class = c != ']';
      out += c;
    } else if (c == '[') {
      in_class = true;
      out += c;
      if (i + 1 < source.size() && source[i + 1] == ']') out += source[++i];  // "[]...]"
    } else if (c == ' ' && i + 1 < source.size() && source[i + 1] == '?') {
      // "system ?prompt": the separator is optional, so "systemprompt" reads too; a "?" after
      // the class would only make its "+" lazy.
      out += kOptionalSeparator;
      ++i;
    } else if (c == ' ') {
      out += kSeparator;
    } else {
      out += c;
    }
  }
  return out;
}

// One pair more than the groups, because pair 0 holds the whole match.
MatchData::MatchData(std::size_t groups) : data_(pcre2_match_data_create(static_cast<std::uint32_t>(groups + 1), nullptr)) {
  if (!data_) throw std::bad_alloc();
}

Regex::Regex(std::string_view name, const std::string& source, std::uint32_t options) : name_(name) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), options, &error, &offset,
                            nullptr));
  if (!code_) {
    throw std::invalid_argument("cannot compile scanner pattern " + name_ + ": " + pcre2_message(error) +
                                " at offset " + std::to_string(offset));
  }
  // Caseless Unicode searches without JIT are far too slow for a scan on every request.
  if (const int rc = pcre2_jit_compile(code_.get(), PCRE2_JIT_COMPLETE); rc != 0) {
    throw std::invalid_argument("cannot JIT-compile scanner pattern " + name_ + ": " + pcre2_message(rc));
  }
  std::uint32_t count = 0;
  pcre2_pattern_info(code_.get(), PCRE2_INFO_CAPTURECOUNT, &count);
  groups_ = count;
}

std::optional<Span> Regex::find(std::string_view subject, std::size_t from, const MatchData& data) const {
  if (from > subject.size()) return std::nullopt;
  const int rc = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from, 0,
                             data.get(), match_context());
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  if (rc < 0) throw std::runtime_error("scanner pattern " + name_ + " failed: " + pcre2_message(rc));
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
  Span span{ovector[0], ovector[1], 0};
  // rc is one more than the highest group that took part; the match data may hold fewer pairs.
  const std::size_t pairs = std::min<std::size_t>(static_cast<std::size_t>(rc), pcre2_get_ovector_count(data.get()));
  for (std::size_t group = 1; group < pairs; ++group) {
    if (ovector[2 * group] != PCRE2_UNSET) {
      span.group = group;
      break;
    }
  }
  return span;
}

}  // namespace orvane::packages::brain::scanner::quellmind
