#include "orvane/packages/policy/rule_arbiter/module_logger.hpp"
