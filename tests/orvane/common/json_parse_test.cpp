#include "orvane/common/json_parse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace orvane::common {
namespace {

// Every level is a container and the innermost one is empty: three levels of brackets give [[[]]],
// which is exactly three deep.
std::string nested(char open, char close, std::size_t levels) {
  return std::string(levels, open) + std::string(levels, close);
}

// The innermost value is the number 1, so two levels give {"a":{"a":1}}. The number adds no level
// of its own.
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
  // Here the arrays sit below an object member, so a check that looks only at a leading run of
  // brackets would miss them.
  EXPECT_THROW(parse_json("{\"intent\": " + nested('[', ']', 21000) + "}"), Json::parse_error);
}

TEST(ParseJson, HonoursACallersLimit) {
  // Only containers count towards the limit: [[1]] is two levels deep and passes a limit of 2,
  // while [[[1]]] is three.
  EXPECT_NO_THROW(parse_json("[[1]]", 2));
  EXPECT_THROW(parse_json("[[[1]]]", 2), Json::parse_error);
}

TEST(ParseJson, StillRejectsMalformedText) {
  EXPECT_THROW(parse_json("{\"a\": "), Json::parse_error);
  EXPECT_THROW(parse_json(""), Json::parse_error);
  // A number beyond double's range is a parse error too, not a different exception type.
  EXPECT_THROW(parse_json(R"({"n": [2e308]})"), Json::parse_error);
  // The same holds for a bare top-level number and on the negative side.
  EXPECT_THROW(parse_json("-1e400"), Json::parse_error);
}

// nlohmann's lexer stops at a NUL between tokens as at the end of the input: what follows one
// must not be dropped unread, so that a line or body with trailing data passes as the part before it.
TEST(ParseJson, RefusesANulByteAnywhere) {
  using namespace std::string_literals;
  for (const std::string& bad : {"{\"a\": 1}\0"s, "{\"a\": 1}\0{\"a\": 2"s, "[1]\0]"s, "7\0 8"s, "{\"a\": 1} \0"s,
                                 "{\"a\": \"x\0y\"}"s, "\0{}"s}) {
    EXPECT_THROW(parse_json(bad), Json::parse_error) << ::testing::PrintToString(bad);
    EXPECT_THROW(parse_json_members(bad, [](std::string&&, Json&&) {}), Json::parse_error)
        << ::testing::PrintToString(bad);
  }
  // An escaped NUL is a character like any other.
  EXPECT_EQ(parse_json(R"({"a": "x\u0000y"})")["a"], "x\0y"s);
}

// parse_json builds objects itself (nlohmann's builder is quadratic in an object's members);
// every document still reads as nlohmann reads it, member order and repeated names included.
TEST(ParseJson, BuildsTheSameDocumentAsNlohmann) {
  std::string wide = "{";
  for (int i = 0; i < 100; ++i) wide += "\"k" + std::to_string(i) + "\": [" + std::to_string(i) + ", {\"x\": null}], ";
  wide += "\"k7\": \"again\", \"k70\": {}}";
  for (const std::string& text :
       {std::string("3"), std::string("\"t\""), std::string("null"), std::string("[]"), std::string("{}"),
        std::string(R"([1, [2, [3, {"a": [4]}]], {"b": {"c": [], "d": {}}}, -0.5, true])"),
        std::string(R"({"b": 1, "a": 2, "b": 3})"), "[" + wide + ", " + wide + "]", wide}) {
    const Json parsed = parse_json(text);
    EXPECT_EQ(parsed, Json::parse(text)) << text.substr(0, 60);
    EXPECT_EQ(parsed.dump(), Json::parse(text).dump()) << text.substr(0, 60);
  }
}

// A vector keeps the order of the calls and any repeated names, which a Json object would fold
// together.
std::vector<std::pair<std::string, Json>> members_of(std::string_view text, std::size_t max_depth = kMaxJsonDepth) {
  std::vector<std::pair<std::string, Json>> members;
  parse_json_members(text, [&](std::string&& name, Json&& value) { members.emplace_back(name, value); }, max_depth);
  return members;
}

TEST(ParseJsonMembers, HandsOverEachTopLevelMemberInOrder) {
  // The name b occurs twice at the top level and both occurrences are handed over, hence four
  // members and not three.
  const auto members = members_of(R"({"b": {"x": [1, {"y": null}], "z": "t"}, "a": 2.5, "c": [], "b": true})");
  ASSERT_EQ(members.size(), 4u);
  EXPECT_EQ(members[0].first, "b");
  EXPECT_EQ(members[0].second, parse_json(R"({"x": [1, {"y": null}], "z": "t"})"));
  EXPECT_EQ(members[1].second, Json(2.5));
  EXPECT_EQ(members[2].second, Json::array());
  EXPECT_EQ(members[3].second, Json(true));
  EXPECT_TRUE(members_of("{}").empty());
}

TEST(ParseJsonMembers, ARepeatedNameInsideAMemberKeepsItsPlaceAndTheLastValue) {
  // Writes k0 to k39 and then k3 and k30 again: 42 entries that must fold into 40 members, with
  // "small" replacing 3 and "large" replacing 30.
  std::string many = "{\"m\": {";
  for (int i = 0; i < 40; ++i) many += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  many += "\"k3\": \"small\", \"k30\": \"large\"}}";
  const Json member = members_of(many).at(0).second;
  EXPECT_EQ(member, parse_json(many)["m"]);
  EXPECT_EQ(member.size(), 40u);
  EXPECT_EQ(member["k3"], "small");
  EXPECT_EQ(member["k30"], "large");
  EXPECT_EQ(member.items().begin().key(), "k0");
}

TEST(ParseJsonMembers, RefusesWhatParseJsonRefusesAndNonObjects) {
  for (const std::string& bad : {std::string("[1]"), std::string("3"), std::string("\"text\""), std::string("{\"a\": 1"),
                                 std::string("{\"a\": 1} 2"), std::string(""), "{\"a\": " + nested('[', ']', kMaxJsonDepth) + "}"}) {
    // Just the first 40 characters go into the failure message, because the last text grows with
    // kMaxJsonDepth.
    EXPECT_THROW(members_of(bad), Json::parse_error) << bad.substr(0, 40);
  }
  // The enclosing object takes one level itself, so kMaxJsonDepth - 1 arrays inside it are the
  // deepest that fit.
  EXPECT_NO_THROW(members_of("{\"a\": " + nested('[', ']', kMaxJsonDepth - 1) + "}"));
  EXPECT_THROW(members_of(R"({"a": [[1]]})", 2), Json::parse_error);
}

}  // namespace
}  // namespace orvane::common
