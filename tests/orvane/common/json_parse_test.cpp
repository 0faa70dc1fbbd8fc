#include "orvane/common/json_parse.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvane::common {
namespace {

std::string nested(char open, char close, std::size_t levels) {
  return std::string(levels, open) + std::string(levels, close);
}

std::string nested_objects(std::size_t levels) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += "{\"a\":";
  text += "1";
  text += std::string(levels, '}');
  return text;
}

TEST(ParseJson, AcceptsDocumentsUpToTheLimit) {
  EXPECT_NO_THROW(parse_json(nested('[', ']', kMaxJsonDepth)));
  EXPECT_NO_THROW(parse_json(nested_objects(kMaxJsonDepth)));
  EXPECT_EQ(parse_json(R"({"a": [1, {"b": null}]})"), Json::parse(R"({"a": [1, {"b": null}]})"));
}

TEST(ParseJson, RejectsDeeperDocumentsAsParseErrors) {
  EXPECT_THROW(parse_json(nested('[', ']', kMaxJsonDepth + 1)), Json::parse_error);
  EXPECT_THROW(parse_json(nested_objects(kMaxJsonDepth + 1)), Json::parse_error);
  // The reproducer: a document deep enough to overflow any recursive walk.
  EXPECT_THROW(parse_json(nested('[', ']', 100000)), Json::parse_error);
  EXPECT_THROW(parse_json("{\"intent\": " + nested('[', ']', 21000) + "}"), Json::parse_error);
}

TEST(ParseJson, HonoursACallersLimit) {
  EXPECT_NO_THROW(parse_json("[[1]]", 2));
  EXPECT_THROW(parse_json("[[[1]]]", 2), Json::parse_error);
}

TEST(ParseJson, StillRejectsMalformedText) {
  EXPECT_THROW(parse_json("{\"a\": "), Json::parse_error);
  EXPECT_THROW(parse_json(""), Json::parse_error);
}

}  // namespace
}  // namespace orvane::common
