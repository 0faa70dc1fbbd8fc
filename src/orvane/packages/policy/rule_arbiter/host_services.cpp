/*
 * Finds the host's services by symbol name in the running process and hands them out as shared
 * pointers. The getters share one template that asks the dynamic linker afresh on each call and
 * keeps nothing, so a failed lookup does not stick.
 */
#include "orvane/packages/policy/rule_arbiter/host_services.hpp"

#include <dlfcn.h>

#include <string>

namespace orvane::packages::policy::rule_arbiter::detail {
namespace {

template <class Service>
std::shared_ptr<Service> find_service(const char* symbol, const char* what) {
  using Accessor = void(std::shared_ptr<Service>*);
  // The cast is unchecked: the host's symbol must have exactly the Accessor signature.
  auto* accessor = reinterpret_cast<Accessor*>(dlsym(RTLD_DEFAULT, symbol));
  if (accessor == nullptr) throw HostServiceUnavailable(std::string("host ") + what + " is not available");
  std::shared_ptr<Service> service;
  accessor(&service);
  // An accessor that leaves the pointer empty counts as a missing service.
  if (!service) throw HostServiceUnavailable(std::string("host ") + what + " is not available");
  return service;
}

}  // namespace

std::shared_ptr<brain::model_store::ModelStore> host_model_store() {
  return find_service<brain::model_store::ModelStore>("orvane_brain_model_store", "model store");
}

std::shared_ptr<brain::embedder::Embedder> get_embedder() {
  return find_service<brain::embedder::Embedder>("orvane_brain_get_embedder", "embedder");
}

std::shared_ptr<brain::scanner::Scanner> host_scanner() {
  return find_service<brain::scanner::Scanner>("orvane_brain_scanner", "scanner");
}

}  // namespace orvane::packages::policy::rule_arbiter::detail
