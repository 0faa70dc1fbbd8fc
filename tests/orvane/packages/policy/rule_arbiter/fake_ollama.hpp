/*
 * Runs a small HTTP server on a background thread for the Ollama judge's tests and builds the chat
 * replies it sends. A test sets a reply with `answer`, has the judge post to `url()`, then reads
 * back what arrived; a reply stays in force until replaced. Requests are handled on the server's
 * threads, so the reply and the recordings share one mutex and the getters return copies.
 */
#pragma once

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvane/common/json.hpp"

namespace orvane::testing {

// An Ollama stand-in on 127.0.0.1 that records each request and answers as told.
class FakeOllama {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    std::chrono::milliseconds delay{0};
    // When set, the body goes out one byte at a time with this pause between bytes.
    std::chrono::milliseconds drip{0};
  };

  FakeOllama() {
    server_.Post("/api/chat", [this](const httplib::Request& request, httplib::Response& response) {
      Answer answer;
      {
        // Held only to record and to copy the reply. The sleep comes after it, so a long delay
        // does not block the test's own calls.
        std::lock_guard lock(mutex_);
        bodies_.push_back(request.body);
        content_types_.push_back(request.get_header_value("Content-Type"));
        answer = answer_;
      }
      std::this_thread::sleep_for(answer.delay);
      response.status = answer.status;
      if (answer.drip.count() == 0) return response.set_content(answer.body, "application/json");
      // Called repeatedly with the number of bytes sent so far. It runs after the handler has
      // returned, so it keeps its own copy of the answer.
      response.set_chunked_content_provider("application/json", [answer](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= answer.body.size()) {
          sink.done();
          return true;
        }
        std::this_thread::sleep_for(answer.drip);
        return sink.write(answer.body.data() + offset, 1);
      });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    // The port is bound before the thread starts, so `url()` is valid at once; the wait below
    // keeps the constructor from returning before the server runs.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeOllama() {
    // Stopping makes listen_after_bind return; without it the join would wait forever.
    server_.stop();
    thread_.join();
  }

  void answer(Answer answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> bodies() const {
    std::lock_guard lock(mutex_);
    return bodies_;
  }
  std::vector<std::string> content_types() const {
    std::lock_guard lock(mutex_);
    return content_types_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  Answer answer_;
  std::vector<std::string> bodies_;
  std::vector<std::string> content_types_;
};

inline std::string chat_reply(const std::string& content) {
  return common::Json{{"model", "llama3.2"}, {"message", {{"role", "assistant"}, {"content", content}}}, {"done", true}}.dump();
}

}  // namespace orvane::testing
