#include "orvane/packages/policy/rule_arbiter/name_lookup.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace orvane::packages::policy::rule_arbiter::detail {
namespace {

struct AddressesFree {
  void operator()(addrinfo* list) const noexcept { freeaddrinfo(list); }
};

std::vector<std::string> resolve(const std::string& host, int& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  error = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  std::vector<std::string> out;
  if (error != 0) return out;
  const std::unique_ptr<addrinfo, AddressesFree> list(found);
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* where = a->ai_family == AF_INET ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr)
                        : a->ai_family == AF_INET6 ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr)
                                                   : nullptr;
    if (where != nullptr && inet_ntop(a->ai_family, where, text, sizeof text) != nullptr) out.emplace_back(text);
  }
  return out;
}

// What the lookup thread hands back; shared, since the thread may outlive the caller.
struct Lookup {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<std::vector<std::string>> addresses;
  int error = 0;
};

}  // namespace

std::vector<std::string> numeric_addresses(const std::string& host, std::chrono::milliseconds within) {
  unsigned char address[sizeof(in6_addr)];
  if (inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1) return {host};
  const auto lookup = std::make_shared<Lookup>();
  std::thread([lookup, host] {
    int thread_error = 0;
    auto addresses = resolve(host, thread_error);
    const std::lock_guard lock(lookup->mutex);
    lookup->error = thread_error;
    lookup->addresses = std::move(addresses);
    lookup->done.notify_all();
  }).detach();
  std::unique_lock lock(lookup->mutex);
  if (!lookup->done.wait_for(lock, within, [&] { return lookup->addresses.has_value(); })) {
    throw std::runtime_error("looking up " + host + " took longer than " + std::to_string(within.count()) + " ms");
  }
  if (lookup->addresses->empty()) {
    throw std::runtime_error("cannot resolve " + host +
                             (lookup->error != 0 ? std::string(" (") + gai_strerror(lookup->error) + ")" : ""));
  }
  return *lookup->addresses;
}

}  // namespace orvane::packages::policy::rule_arbiter::detail
