#include "gateway_server.hpp"

#include <httplib.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>

#include "json_lines.hpp"
#include "json_log_format.hpp"
#include "orvane/common/json_parse.hpp"
#include "orvane/common/json_text.hpp"
#include "orvane/common/utf8.hpp"
#include "orvane/common/value.hpp"
#include "orvane/packages/brain/embedder.hpp"
#include "orvane/packages/brain/model_store.hpp"
#include "orvane/packages/brain/scanner.hpp"

namespace orvane::tools {
namespace {

using common::Json;

constexpr const char* kJsonType = "application/json";
constexpr const char* kMetricsType = "text/plain; version=0.0.4; charset=utf-8";
constexpr std::string_view kEndpoints[] = {"/v1/judge", "/v1/judge/batch", "/v1/audit", "/healthz", "/readyz",
                                           "/metrics"};

// A bad request: answered 400 with the message.
class BadRequest : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A body over the limit: answered 413. `unread`: the rest of the body is still on the connection.
class TooLarge : public std::runtime_error {
 public:
  TooLarge(const std::string& message, bool unread) : std::runtime_error(message), unread(unread) {}
  bool unread;
};

// A caller's id is echoed only when it is a short token of visible ASCII, so it cannot split
// a header or a log line.
bool usable_id(const std::string& id) {
  if (id.empty() || id.size() > 128) return false;
  for (const char c : id) {
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

std::string new_request_id() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(random()),
                static_cast<unsigned long long>(random()));
  return text;
}

std::string request_id_of(const httplib::Request& request) {
  const std::string given = request.get_header_value("X-Request-Id");
  return usable_id(given) ? given : new_request_id();
}

void answer(httplib::Response& response, int status, const Json& body) {
  response.status = status;
  response.set_content(common::write_json(body, common::NonAscii::Escape), kJsonType);
}

// Messages may quote the caller's bytes; the answer must stay valid JSON.
Json error_body(const std::string& message, const std::string& id) {
  return {{"error", common::utf8::with_replacements(message)}, {"id", id}};
}

// The body, read here with the limit: the library bounds only a body that declares its length,
// and would take a chunked one of any size. Reading stops at the limit, so a body that never ends
// cannot hold a worker; the rest is left unread and the connection is closed after the 413.
std::string read_body(const httplib::Request& request, const httplib::Response& response,
                      const httplib::ContentReader& reader, std::size_t max_body) {
  std::string body;
  bool over = false;
  const auto keep = [&](const char* data, std::size_t length) {
    over = length > max_body - body.size();
    if (!over) body.append(data, length);
    return !over;
  };
  // A form's parts are read past unkept: the library would call for a part reader otherwise.
  const bool form = request.is_multipart_form_data();
  const bool read = form ? reader([](const httplib::MultipartFormData&) { return true; },
                                  [](const char*, std::size_t) { return true; })
                         : reader(keep);
  if (over || response.status == 413) {
    throw TooLarge("the body is larger than " + std::to_string(max_body) + " bytes", over);
  }
  if (form) throw BadRequest("expected a JSON body, not a multipart form");
  if (!read) throw BadRequest("the body could not be read");
  return body;
}

// Sends the answer set in `response`, then closes the connection, whose unread bytes must not be
// taken for a next request. The library closes only after a content provider reports a failure,
// so this one reports it once the whole answer is written.
void close_after(httplib::Response& response) {
  const auto text = std::make_shared<const std::string>(std::move(response.body));
  response.body.clear();
  response.headers.erase("Content-Type");
  response.set_header("Connection", "close");
  response.set_content_provider(text->size(), kJsonType,
                                [text](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                  sink.write(text->data() + offset, length);
                                  return false;
                                });
}

Json parse_body(const std::string& body) {
  try {
    return common::parse_json(body);
  } catch (const Json::parse_error& e) {
    throw BadRequest(std::string("the body is not valid JSON (") + e.what() + ")");
  }
}

std::string endpoint_label(const std::string& path) {
  for (const auto endpoint : kEndpoints) {
    if (path == endpoint) return std::string(endpoint);
  }
  return "other";
}

std::string outcome_label(int status) {
  if (status < 400) return "ok";
  if (status == 413 || status == 431) return "too_large";
  if (status == 404 || status == 405) return "not_found";
  if (status < 500) return "bad_request";
  return "error";
}

// A judge document, with the members' errors as bad requests; `where` prefixes the message.
JudgeInput judge_input(const Json& document, const std::string& where) {
  if (!document.is_object()) throw BadRequest(where + "expected a JSON object");
  try {
    return judge_input_of(document);
  } catch (const LineError& e) {
    throw BadRequest(where + e.what());
  }
}

// The workers, counting the connections accepted but not yet taken up by one: once the library
// has stopped, a worker closes such a connection without reading its request.
class CountingPool final : public httplib::TaskQueue {
 public:
  CountingPool(std::size_t threads, std::atomic<std::size_t>& waiting) : pool_(threads), waiting_(waiting) {}
  void enqueue(std::function<void()> job) override {
    ++waiting_;
    pool_.enqueue([this, job = std::move(job)] {
      --waiting_;
      job();
    });
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
  std::atomic<std::size_t>& waiting_;
};

// The most a request line and its headers may take together. The library bounds only each line
// once it has ended, so without this a client could send headers (or one endless line) for as
// long as it likes, all of it kept in memory.
constexpr std::size_t kHeadLimit = 64 << 10;

// The slowest a request may come in, on average, after the read time-out's grace: the library's
// time-out is per read, so a byte now and then would keep a worker for days.
constexpr double kMinRequestBytesPerSecond = 16 << 10;

// One connection's socket, read through a buffer that lives as long as the connection: requests
// sent back to back (pipelined) stay in it for the next turn, where the library's own stream,
// made anew per request, would drop them. It also counts what the library reads: the head up to
// kHeadLimit, and, in a body, a run without a line break up to `run_limit` (a chunk's size line
// or a trailer the library would keep whole). Past either, or once a request comes in slower than
// kMinRequestBytesPerSecond, every further read fails.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(socket_t sock, int read_timeout_ms, int write_timeout_ms, std::size_t run_limit)
      : sock_(sock), read_timeout_ms_(read_timeout_ms), write_timeout_ms_(write_timeout_ms), run_limit_(run_limit) {}

  bool is_readable() const override { return begin_ < end_ || ready(POLLIN, read_timeout_ms_); }
  bool is_writable() const override { return ready(POLLOUT, write_timeout_ms_); }

  ssize_t read(char* ptr, std::size_t size) override {
    if (refused_) return -1;
    if (begin_ == end_) {
      if (!ready(POLLIN, read_timeout_ms_)) return -1;
      ssize_t got;
      do {
        got = recv(sock_, buffer_, sizeof buffer_, 0);
      } while (got < 0 && errno == EINTR);
      if (got <= 0) return got;
      begin_ = 0;
      end_ = static_cast<std::size_t>(got);
    }
    const std::size_t n = std::min(size, end_ - begin_);
    std::memcpy(ptr, buffer_ + begin_, n);
    begin_ += n;
    request_bytes_ += n;
    if (too_late()) {
      too_slow_ = refused_ = true;
      return -1;
    }
    if (!count(ptr, n)) {
      refused_ = true;
      return -1;
    }
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, std::size_t size) override {
    if (!is_writable()) return -1;
    ssize_t sent;
    do {
      sent = send(sock_, ptr, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(getsockname, ip, port); }
  socket_t socket() const override { return sock_; }

  // Called before each request is read.
  void next_request() {
    in_head_ = true;
    head_bytes_ = 0;
    run_ = 0;
    close_after_ = false;
    started_ = std::chrono::steady_clock::now();
    request_bytes_ = 0;
  }
  bool buffered() const { return begin_ < end_; }
  bool refused() const { return refused_; }
  bool head_too_large() const { return refused_ && in_head_ && !too_slow_; }
  bool too_slow() const { return too_slow_; }
  // The rest of the connection is not read: the request's body was left unread by the library.
  void close_after_request() { close_after_ = true; }
  // Nothing more is read: the library would read a declared body past the limit only to drop it.
  void refuse_reading() { refused_ = true; }
  bool closing() const { return refused_ || close_after_; }

 private:
  bool ready(short events, int timeout_ms) const {
    pollfd entry{sock_, events, 0};
    int n;
    do {
      n = poll(&entry, 1, timeout_ms);
    } while (n < 0 && errno == EINTR);
    return n > 0 && (entry.revents & (events | POLLHUP)) != 0 && (entry.revents & (POLLERR | POLLNVAL)) == 0;
  }

  bool too_late() const {
    const auto allowed = std::chrono::milliseconds(read_timeout_ms_) +
                         std::chrono::duration<double>(static_cast<double>(request_bytes_) / kMinRequestBytesPerSecond);
    return std::chrono::steady_clock::now() - started_ > allowed;
  }

  bool count(const char* data, std::size_t n) {
    std::size_t i = 0;
    for (; in_head_ && i < n; ++i) {
      if (++head_bytes_ > kHeadLimit) return false;
      // The blank line that ends the head: "\r\n" alone.
      if (data[i] == '\n' && run_ == 1 && last_ == '\r') in_head_ = false;
      run_ = data[i] == '\n' ? 0 : run_ + 1;
      last_ = data[i];
    }
    if (i == n) return true;
    const void* line_break = memrchr(data + i, '\n', n - i);
    run_ = line_break != nullptr ? static_cast<std::size_t>(data + n - static_cast<const char*>(line_break) - 1)
                                 : run_ + (n - i);
    return run_ <= run_limit_;
  }

  using NameFunction = int (*)(int, sockaddr*, socklen_t*);
  void address(NameFunction name_of, std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    char host[NI_MAXHOST] = {};
    char service[NI_MAXSERV] = {};
    if (name_of(sock_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
      return;
    }
    ip = host;
    port = std::atoi(service);
  }

  socket_t sock_;
  int read_timeout_ms_;
  int write_timeout_ms_;
  std::size_t run_limit_;
  char buffer_[4096];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool in_head_ = true;
  std::size_t head_bytes_ = 0;
  std::size_t run_ = 0;
  char last_ = 0;
  bool refused_ = false;
  bool close_after_ = false;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::size_t request_bytes_ = 0;
  bool too_slow_ = false;
};

// The connection the calling worker is serving, for the routing handlers.
thread_local ConnectionStream* current_connection = nullptr;

// The library's server with its connection loop replaced, to read through a ConnectionStream and
// to give up a worker: a connection that sits idle between requests while others wait for a
// worker is closed, so that kept-alive connections, one per worker, cannot keep every new client
// waiting for the keep-alive time-out.
class HttpServer final : public httplib::Server {
 public:
  HttpServer(const std::atomic<std::size_t>& waiting, std::size_t max_body) : waiting_(waiting), max_body_(max_body) {}

 private:
  bool process_and_close_socket(socket_t sock) override {
    const auto ms = [](time_t seconds, time_t micros) { return static_cast<int>(seconds * 1000 + micros / 1000); };
    ConnectionStream stream(sock, ms(read_timeout_sec_, read_timeout_usec_), ms(write_timeout_sec_, write_timeout_usec_),
                            max_body_ + kHeadLimit);
    current_connection = &stream;
    bool ok = false;
    for (std::size_t left = keep_alive_max_count_;
         left > 0 && svr_sock_ != INVALID_SOCKET && next_request_comes(stream, left == keep_alive_max_count_); --left) {
      stream.next_request();
      bool closed = false;
      ok = process_request(stream, left == 1, closed, nullptr);
      if (!ok || closed || stream.closing()) break;
    }
    current_connection = nullptr;
    shutdown(sock, SHUT_RDWR);
    close(sock);
    return ok;
  }

  // Waits, up to the keep-alive time-out, for the next request to begin. A connection that has
  // had an answer gives way at once to one waiting for a worker.
  bool next_request_comes(const ConnectionStream& stream, bool fresh) const {
    if (stream.buffered()) return true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
    for (int slice = 0; svr_sock_ != INVALID_SOCKET && std::chrono::steady_clock::now() < until; slice = 10) {
      pollfd entry{stream.socket(), POLLIN, 0};
      const int n = poll(&entry, 1, slice);
      if (n > 0) return true;
      if (n < 0 && errno != EINTR) return false;
      if (!fresh && waiting_ > 0) return false;
    }
    return false;
  }

  const std::atomic<std::size_t>& waiting_;
  std::size_t max_body_;
};

}  // namespace

GatewayServer::GatewayServer(const JudgeHost& judge, const AuditHost& audit, ServerSettings settings)
    : judge_(judge), audit_(audit), settings_(std::move(settings)), server_(std::make_unique<HttpServer>(waiting_, settings_.max_body)) {
  const int threads = settings_.threads;
  server_->new_task_queue = [this, threads] { return new CountingPool(static_cast<std::size_t>(threads), waiting_); };
  server_->set_payload_max_length(settings_.max_body);
  // Small answers on kept-alive connections: without this, Nagle's algorithm and the client's
  // delayed acknowledgement hold each answer back by tens of milliseconds.
  server_->set_tcp_nodelay(true);
  server_->set_keep_alive_max_count(1000);
  routes();
}

GatewayServer::~GatewayServer() = default;

void GatewayServer::routes() {
  // Every handler runs inside this: the request id, its log lines, the error answers.
  const auto handle = [this](const std::function<Json(const Json& document)>& body) {
    return [this, body](const httplib::Request& request, httplib::Response& response,
                        const httplib::ContentReader& reader) {
      const std::string id = request_id_of(request);
      const RequestIdScope log_scope(id);
      response.set_header("X-Request-Id", id);
      try {
        Json out = body(parse_body(read_body(request, response, reader, settings_.max_body)));
        out["id"] = id;
        answer(response, 200, out);
      } catch (const TooLarge& e) {
        answer(response, 413, error_body(e.what(), id));
        if (e.unread || (current_connection != nullptr && current_connection->refused())) close_after(response);
      } catch (const BadRequest& e) {
        answer(response, 400, error_body(e.what(), id));
      } catch (const common::ConversionError& e) {
        // A Layer-1 signal of the wrong kind, found by the gate.
        answer(response, 400, error_body(std::string("\"layer1\": ") + e.what(), id));
      } catch (const std::exception& e) {
        answer(response, 500, error_body(e.what(), id));
      }
    };
  };

  server_->Post("/v1/judge", handle([this](const Json& document) {
    const JudgeResult result = judge_.judge(judge_input(document, ""));
    metrics_.judged(result);
    return result_json(result);
  }));

  server_->Post("/v1/judge/batch", handle([this](const Json& documents) {
    if (!documents.is_array()) throw BadRequest("expected a JSON list of judge requests");
    // All are checked before any is judged: a batch is answered whole or not at all.
    std::vector<JudgeInput> inputs;
    for (std::size_t i = 0; i < documents.size(); ++i) {
      inputs.push_back(judge_input(documents[i], "item " + std::to_string(i) + ": "));
    }
    // Counted once all are judged: a later item's error answers the whole batch 400.
    std::vector<JudgeResult> judged;
    for (const JudgeInput& input : inputs) judged.push_back(judge_.judge(input));
    Json results = Json::array();
    for (const JudgeResult& result : judged) {
      metrics_.judged(result);
      results.push_back(result_json(result));
    }
    return Json{{"results", std::move(results)}};
  }));

  server_->Post("/v1/audit", handle([this](const Json& document) {
    if (!document.is_object()) throw BadRequest("expected a JSON object");
    Json result;
    try {
      result = audit_.audit(document);
    } catch (const LineError& e) {
      throw BadRequest(e.what());
    }
    if (!result["ok"].get<bool>()) metrics_.audit_blocked(audit_block_reason(result["error"].get<std::string>()));
    return result;
  }));

  server_->Get("/healthz", [](const httplib::Request&, httplib::Response& response) {
    answer(response, 200, {{"status", "ok"}});
  });
  server_->Get("/readyz", [this](const httplib::Request&, httplib::Response& response) {
    if (ready_.load()) {
      answer(response, 200, {{"ready", true}});
    } else if (warm_up_failed_.load()) {
      answer(response, 503, {{"ready", false}, {"error", "the local models are configured but none passed loading"}});
    } else {
      answer(response, 503, {{"ready", false}, {"error", "the local models are still loading"}});
    }
  });
  server_->Get("/metrics", [this](const httplib::Request&, httplib::Response& response) {
    response.set_content(metrics_.scrape(judge_.api().memory_cache_entries()), kMetricsType);
  });

  // A body the library will not read (a GET's, say) would be taken for the next request.
  server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
    const bool reads_body = request.method == "POST" || request.method == "PUT" || request.method == "PATCH" ||
                            request.method == "PRI" || request.method == "DELETE";
    const bool has_body = request.has_header("Transfer-Encoding") ||
                          (request.has_header("Content-Length") && request.get_header_value("Content-Length") != "0");
    if (!reads_body && has_body && current_connection != nullptr) current_connection->close_after_request();
    // A declared length past the limit is answered 413 at once, the body left unread.
    if (current_connection != nullptr && !request.has_header("Transfer-Encoding") &&
        request.get_header_value<std::uint64_t>("Content-Length") > settings_.max_body) {
      current_connection->refuse_reading();
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // Runs for every answer, the server's own 404 and 413 included, before it is sent: a client
  // that has its answer finds it counted.
  server_->set_post_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    if (current_connection != nullptr && current_connection->closing()) {
      if (current_connection->head_too_large()) response.status = 431;
      if (current_connection->too_slow()) response.status = 408;
      response.headers.erase("Keep-Alive");
      response.headers.erase("Connection");
      response.set_header("Connection", "close");
    }
    // The GET routes and the library's own answers (404, 414, ...) carry an id too.
    if (!response.has_header("X-Request-Id")) response.set_header("X-Request-Id", request_id_of(request));
    metrics_.request(endpoint_label(request.path), outcome_label(response.status));
  });
}

void GatewayServer::warm_up() {
  namespace store = packages::brain::model_store;
  bool configured = false;
  for (const char* artifact : {"judge_nli_v2_int8.onnx", "judge_nli_v2_fp32.onnx", "judge_nli_v2.onnx",
                               "policy_nli_int8.onnx"}) {
    try {
      configured = configured || store::resolve_artifact(artifact).has_value();
    } catch (const std::exception&) {
    }
  }
  const ra::LocalTiers tiers = judge_.api().warm_up();
  try {
    packages::brain::embedder::get_embedder()->available();  // the prefilter's model
  } catch (const std::exception&) {
  }
  try {
    packages::brain::scanner::scan_output("");  // loads the scanner's injection detector, when shipped
  } catch (const std::exception&) {
    // A broken detector fails every audit, which then says why.
  }
  if (configured && !tiers.v2 && !tiers.nli) {
    warm_up_failed_ = true;
    metrics_.model_state(ModelState::failed);
    return;
  }
  metrics_.model_state(ModelState::ready);
  ready_ = true;
}

int GatewayServer::bind() {
  if (settings_.port == 0) {
    const int port = server_->bind_to_any_port(settings_.host);
    if (port < 0) throw std::runtime_error("cannot listen on " + settings_.host);
    return port;
  }
  if (!server_->bind_to_port(settings_.host, settings_.port)) {
    throw std::runtime_error("cannot listen on " + settings_.host + ":" + std::to_string(settings_.port));
  }
  return settings_.port;
}

void GatewayServer::serve() {
  serve_entered_ = true;
  if (!stop_requested_) server_->listen_after_bind();
  serve_returned_ = true;
}

void GatewayServer::stop() {
  stop_requested_ = true;
  // Before serve() the flag is enough: it will not start its loop. Inside serve(), the HTTP library
  // ignores a stop until its loop runs, so wait for the loop (or for serve() to have returned).
  if (!serve_entered_) return;
  while (!server_->is_running() && !serve_returned_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Connections already accepted are answered: wait until every one has a worker (for a while, so
  // that a steady stream of new ones cannot hold the stop off for ever).
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (waiting_ > 0 && server_->is_running() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  server_->stop();
}

}  // namespace orvane::tools
