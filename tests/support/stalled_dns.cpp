/*
 * Replaces getaddrinfo for the whole process and holds matching lookups on a condition variable,
 * with two mutex-guarded flags shared between the looking-up threads and the test that calls arm
 * and release.
 */
#include "support/stalled_dns.hpp"

#include <dlfcn.h>
#include <netdb.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>

namespace {

std::mutex mutex;
std::condition_variable wake;
bool released = false;
bool answered = false;  // a stalled lookup has come back

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
  using Real = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  // RTLD_NEXT finds the next definition after this one; a plain call would recurse.
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
  if (node == nullptr || !std::string_view(node).ends_with(".stalled-dns.test")) return real(node, service, hints, result);
  std::unique_lock lock(mutex);
  // The predicate also covers a release that came before the wait began.
  wake.wait_for(lock, std::chrono::seconds(10), [] { return released; });
  answered = true;
  return EAI_NONAME;
}

namespace orvane::testing::stalled_dns {

void arm() {
  const std::lock_guard lock(mutex);
  released = answered = false;
}

bool release() {
  bool came_back = false;
  {
    const std::lock_guard lock(mutex);
    // Read before the lookups are let go, so true means one ended by timeout.
    came_back = answered;
    released = true;
  }
  wake.notify_all();
  return came_back;
}

}  // namespace orvane::testing::stalled_dns
