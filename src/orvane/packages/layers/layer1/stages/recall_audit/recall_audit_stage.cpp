#include "orvane/packages/layers/layer1/stages/recall_audit/module_logger.hpp"
