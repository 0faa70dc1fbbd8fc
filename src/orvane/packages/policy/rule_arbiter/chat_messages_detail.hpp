#pragma once

#include "orvane/packages/policy/rule_arbiter/chat_messages.hpp"

namespace orvane::packages::policy::rule_arbiter::detail {

// The host's message types, both null when it has none; set when the module loads.
extern const MessageFactory LCSystem;
extern const MessageFactory LCHuman;

}  // namespace orvane::packages::policy::rule_arbiter::detail
