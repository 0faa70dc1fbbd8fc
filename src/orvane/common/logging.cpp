/*
 * Sets up spdlog loggers whose lines carry a level name, the logger name and an escaped message. A
 * module logger takes the root logger's sinks and level at creation, so a level set on the root
 * later does not reach it. Both kinds are looked up in spdlog's registry first and registered
 * there once made. Escaping happens in the formatter, so text from printf_text alone still has its
 * control characters.
 */
#include "orvane/common/logging.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdarg>
#include <cstdio>
#include <string_view>

namespace orvane::common::logging {
namespace {

class LevelNameFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    const std::string_view name = level_name(msg.level);
    dest.append(name.data(), name.data() + name.size());
  }
  // spdlog copies a formatter by cloning its flags; this one has no state, so a new instance is a
  // full copy.
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelNameFlag>(); }

 private:
  static std::string_view level_name(spdlog::level::level_enum level) {
    switch (level) {
      // Trace has no name of its own and is shown as DEBUG.
      case spdlog::level::trace:
      case spdlog::level::debug: return "DEBUG";
      case spdlog::level::info: return "INFO";
      case spdlog::level::warn: return "WARNING";
      case spdlog::level::err: return "ERROR";
      default: return "CRITICAL";
    }
  }
};

// The message with line breaks and other control characters written as escapes: messages quote
// outside text (judge replies, rule texts), which must not start a line of its own.
class MessageFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto append = [&](std::string_view text) { dest.append(text.data(), text.data() + text.size()); };
    for (const char c : std::string_view(msg.payload.data(), msg.payload.size())) {
      // Where char is signed, bytes from 0x80 up would be negative and pass the control character
      // test, which would escape all non-ASCII text.
      const auto byte = static_cast<unsigned char>(c);
      if (byte == '\n') {
        append("\\n");
      } else if (byte == '\r') {
        append("\\r");
      } else if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
        // The two nibbles pick the hex digits: byte 0x1B is written as \x1b.
        const char escape[] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
        append(std::string_view(escape, sizeof escape));
      } else {
        dest.push_back(c);
      }
    }
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<MessageFlag>(); }
};

std::string vprintf_text(const char* format, std::va_list args) {
  std::va_list copy;
  // Measuring the length uses up an argument list, so it runs on a copy and leaves args for the
  // real write.
  va_copy(copy, args);
  const int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // Empty output and a formatting error both end as an empty string.
  if (size <= 0) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  // The extra byte is the terminating null, which lands on the string's own terminator.
  std::vsnprintf(out.data(), out.size() + 1, format, args);
  return out;
}

// Two modules may race to create the same logger; the registry keeps the first.
std::shared_ptr<spdlog::logger> register_or_get(std::shared_ptr<spdlog::logger> logger) {
  try {
    spdlog::register_logger(logger);
    return logger;
  } catch (const spdlog::spdlog_ex&) {
    // Registration throws when the name is taken; the logger built here is then dropped in favour
    // of the registered one.
    return spdlog::get(logger->name());
  }
}

}  // namespace

std::unique_ptr<spdlog::formatter> make_line_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  // The flags are added before set_pattern because the pattern is compiled there and must already
  // know them.
  formatter->add_flag<LevelNameFlag>('*').add_flag<MessageFlag>('~').set_pattern("%* %n: %~");
  return formatter;
}

std::shared_ptr<spdlog::logger> root_logger() {
  // A logger the host registered under this name is returned as it is, without the sink and level
  // set below.
  if (auto existing = spdlog::get(kRootLoggerName)) return existing;
  auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  sink->set_formatter(make_line_formatter());
  auto logger = std::make_shared<spdlog::logger>(kRootLoggerName, std::move(sink));
  logger->set_level(spdlog::level::warn);
  return register_or_get(std::move(logger));
}

std::shared_ptr<spdlog::logger> module_logger(const std::string& name) {
  if (auto existing = spdlog::get(name)) return existing;
  const auto root = root_logger();
  auto logger = std::make_shared<spdlog::logger>(name, root->sinks().begin(), root->sinks().end());
  logger->set_level(root->level());
  return register_or_get(std::move(logger));
}

void logf(spdlog::logger& logger, spdlog::level::level_enum level, const char* format, ...) {
  if (!logger.should_log(level)) return;
  std::va_list args;
  va_start(args, format);
  std::string text = vprintf_text(format, args);
  va_end(args);
  // Passed as a string view, the text is logged literally, so braces in it are not taken for
  // format fields.
  logger.log(level, spdlog::string_view_t(text));
}

std::string printf_text(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string text = vprintf_text(format, args);
  va_end(args);
  return text;
}

}  // namespace orvane::common::logging
