#include "orvane/common/json_parse.hpp"

#include <string>

namespace orvane::common {

Json parse_json(std::string_view text, std::size_t max_depth) {
  // nlohmann's parser is iterative; the depth check stops the document before anything recursive sees it.
  const Json::parser_callback_t limit = [max_depth](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        static_cast<std::size_t>(depth) >= max_depth) {
      throw Json::parse_error::create(113, 0, "nested deeper than " + std::to_string(max_depth) + " levels", nullptr);
    }
    return true;
  };
  return Json::parse(text.begin(), text.end(), limit);
}

}  // namespace orvane::common
