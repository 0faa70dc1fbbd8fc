/*
 * Attaches a recording sink to a named logger for the lifetime of the object, then detaches it and
 * restores the old level.
 */
#include "support/log_capture.hpp"

#include <algorithm>
#include <ostream>

#include "orvane/common/logging.hpp"

namespace orvane::testing {

class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LogLine> lines() {
    // spdlog's base_sink calls sink_it_ with this same mutex held, so readers lock it here and
    // sink_it_ must not lock it again.
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // The payload is only a view into the message being logged, so the text is copied.
    lines_.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}

 private:
  std::vector<LogLine> lines_;
};

LogCapture::LogCapture(const std::string& logger_name)
    : logger_(common::logging::module_logger(logger_name)),
      sink_(std::make_shared<Sink>()),
      previous_level_(logger_->level()) {
  logger_->sinks().push_back(sink_);
  logger_->set_level(spdlog::level::trace);
}

LogCapture::~LogCapture() {
  auto& sinks = logger_->sinks();
  sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  logger_->set_level(previous_level_);
}

std::vector<LogLine> LogCapture::lines() const { return sink_->lines(); }

void LogCapture::clear() { sink_->clear(); }

std::ostream& operator<<(std::ostream& out, const LogLine& line) {
  return out << spdlog::level::to_string_view(line.level).data() << ": " << line.text;
}

}  // namespace orvane::testing
