#pragma once

#include <memory>
#include <stdexcept>

#include "orvane/packages/brain/embedder.hpp"
#include "orvane/packages/brain/model_store.hpp"
#include "orvane/packages/brain/scanner.hpp"

// The host's model services, looked up in the process each time they are needed, so that the
// module loads into a host that has none and picks them up once the host provides them.
namespace orvane::packages::policy::rule_arbiter::detail {

class HostServiceUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Each throws HostServiceUnavailable when the host exports no such service.
std::shared_ptr<brain::model_store::ModelStore> host_model_store();
std::shared_ptr<brain::embedder::Embedder> get_embedder();
std::shared_ptr<brain::scanner::Scanner> host_scanner();

}  // namespace orvane::packages::policy::rule_arbiter::detail
