/*
 * Finds the host's chat message factories by symbol name at load time and keeps them in two
 * constants, either both set or both null.
 */
#include "orvane/packages/policy/rule_arbiter/chat_messages_detail.hpp"

#include <dlfcn.h>

namespace orvane::packages::policy::rule_arbiter::detail {
namespace {

const ChatMessageTypes* find_message_types() noexcept {
  using Lookup = const ChatMessageTypes*();
  auto* lookup = reinterpret_cast<Lookup*>(dlsym(RTLD_DEFAULT, "orvane_chat_message_types"));
  if (lookup == nullptr) return nullptr;
  try {
    const ChatMessageTypes* types = lookup();
    // A table lacking one factory counts as no table.
    if (types == nullptr || types->system_message == nullptr || types->human_message == nullptr) return nullptr;
    return types;
  } catch (...) {
    return nullptr;  // a host whose framework fails to load has none
  }
}

const ChatMessageTypes* const host_types = find_message_types();

}  // namespace

// Must stay below host_types: initialisation runs top to bottom here, and above it this would read
// null.
const MessageFactory LCSystem = host_types ? host_types->system_message : nullptr;
const MessageFactory LCHuman = host_types ? host_types->human_message : nullptr;

}  // namespace orvane::packages::policy::rule_arbiter::detail
