/*
 * Runs the HTTP service from option parsing to shutdown. Options and logging are settled first,
 * then the stop signals are blocked, then the hosts are built and the server is bound. One extra
 * thread warms the server up and another waits for a stop signal, while the main thread serves.
 * Both threads use the server by reference, so they are joined before it goes out of scope.
 */
#include <pthread.h>
#include <signal.h>

#include <iostream>
#include <thread>

#include "audit_host.hpp"
#include "commands.hpp"
#include "gateway_server.hpp"
#include "help.hpp"
#include "json_log_format.hpp"
#include "judge_host.hpp"
#include "options.hpp"
#include "orvane/common/intra_op_threads.hpp"
#include "orvane/common/value.hpp"

namespace orvane::tools {
namespace {

ServerSettings settings_of(const Options& options) {
  ServerSettings settings;
  const std::string listen = options.value("--listen").value_or("127.0.0.1:8787");
  // The last colon separates the port, so "[::1]:8080" gives the host "[::1]" and port 8080.
  const auto colon = listen.rfind(':');
  // The range is tested before the cast, so NaN and huge values never reach it; 8.5 casts to 8 and
  // is refused.
  const auto whole = [](double n, double low, double high) { return n >= low && n <= high && n == static_cast<long long>(n); };
  // Stays -1 when there is no colon or the port does not parse, which is outside 0 to 65535, so
  // one check below reports every bad form.
  double port = -1;
  try {
    if (colon != std::string::npos) port = common::parse_decimal(listen.substr(colon + 1));
  } catch (const common::ConversionError&) {
  }
  if (colon == std::string::npos || colon == 0 || !whole(port, 0, 65535)) {
    throw UsageError("--listen needs HOST:PORT, not '" + listen + "'");
  }
  settings.host = listen.substr(0, colon);
  settings.port = static_cast<int>(port);
  const double threads = options.number("--threads").value_or(8);
  if (!whole(threads, 1, 256)) throw UsageError("--threads needs a whole number from 1 to 256");
  settings.threads = static_cast<int>(threads);
  // The default is 1048576 bytes.
  const double max_body = options.number("--max-body").value_or(1 << 20);
  if (!whole(max_body, 1, 1e12)) throw UsageError("--max-body needs a whole number of bytes");
  settings.max_body = static_cast<std::size_t>(max_body);
  return settings;
}

}  // namespace

int run_serve(const std::vector<std::string>& args) {
  std::set<std::string> valued = kJudgeOptions;
  valued.insert(kAuditOptions.begin(), kAuditOptions.end());
  valued.insert({"--listen", "--threads", "--max-body", "--log-format"});
  const Options options(args, valued, {"--no-model-scan", "--help"});
  if (options.flag("--help")) {
    std::cout << kServeHelp;
    return 0;
  }
  configure_logging(options.value("--log-level").value_or("warning"));
  const std::string log_format = options.value("--log-format").value_or("text");
  // Has to precede the hosts, since module loggers copy the root logger's sinks as they load.
  if (log_format == "json") {
    use_json_log_lines();
  } else if (log_format != "text") {
    throw UsageError("--log-format takes text or json, not '" + log_format + "'");
  }
  const ServerSettings settings = settings_of(options);
  // Several workers each running a model: one intra-op thread per run serves more verdicts.
  if (settings.threads > 1 && !options.value("--intra-op-threads")) setenv(common::kIntraOpThreadsEnv, "1", 1);

  // Blocked before any thread starts, so only the waiter below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  const JudgeHost judge(options);
  const AuditHost audit(options);
  GatewayServer server(judge, audit, settings);
  // Port 0 is accepted, so the line printed below uses the port bind() returned and not the
  // requested one.
  const int port = server.bind();
  std::cout << "orvane serve: listening on http://" << settings.host << ':' << port << std::endl;

  // Runs beside serve(), so the server need not wait for the warm-up to finish.
  std::thread warm_up([&server] { server.warm_up(); });
  std::thread waiter([&server, stop_signals] {
    int signal = 0;
    // Takes the pending signal synchronously, so stop() runs as ordinary thread code and not
    // inside a signal handler.
    sigwait(&stop_signals, &signal);
    server.stop();
  });
  server.serve();
  // The server may also have stopped by itself; wake the waiter either way.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  warm_up.join();
  return 0;
}

}  // namespace orvane::tools
