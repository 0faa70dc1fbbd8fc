#include "orvane/common/value.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvane::common {
namespace {

using ::testing::HasSubstr;

TEST(Truthy, FollowsThePythonRules) {
  const struct {
    const char* json;
    bool expected;
  } cases[] = {
      {"null", false}, {"false", false}, {"0", false},   {"0.0", false},   {"\"\"", false},
      {"[]", false},   {"{}", false},    {"true", true}, {"-1", true},     {"0.5", true},
      {"\"false\"", true}, {"\"0\"", true}, {"[0]", true}, {"{\"a\": null}", true},
  };
  for (const auto& c : cases) EXPECT_EQ(truthy(Json::parse(c.json)), c.expected) << c.json;
}

TEST(TextForm, RendersEveryKind) {
  const struct {
    Json value;
    const char* expected;
  } cases[] = {
      {Json("plain text"), "plain text"},
      {Json(), "None"},
      {Json(true), "True"},
      {Json(false), "False"},
      {Json(2), "2"},
      {Json(-7), "-7"},
      {Json(18446744073709551615ULL), "18446744073709551615"},
      {Json(2.0), "2.0"},
      {Json(0.1), "0.1"},
      {Json(0.0001), "0.0001"},
      {Json(0.00001), "1e-05"},
      {Json(1e16), "1e+16"},
      {Json(1e15), "1000000000000000.0"},
      {Json(-0.0), "-0.0"},
      {Json(std::nan("")), "nan"},
      {Json(-std::numeric_limits<double>::infinity()), "-inf"},
      {Json::parse(R"(["a", 2, {"k": "é"}])"), R"(["a", 2, {"k": "é"}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_form(c.value), c.expected) << c.value.dump();
}

TEST(EqualValues, IgnoresMemberOrderOnly) {
  EXPECT_TRUE(equal_values(Json::parse(R"({"a": [1, {"x": 1, "y": 2}], "b": 2})"),
                           Json::parse(R"({"b": 2.0, "a": [1, {"y": 2, "x": 1}]})")));
  EXPECT_FALSE(equal_values(Json::parse("[1, 2]"), Json::parse("[2, 1]")));
  EXPECT_FALSE(equal_values(Json::parse(R"({"a": 1})"), Json::parse(R"({"a": 1, "b": 1})")));
  EXPECT_FALSE(equal_values(Json(true), Json(1)));
}

// Numbers compare exactly, across integer, unsigned and double forms alike.
TEST(EqualValues, ComparesNumbersByExactValue) {
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"-1", "18446744073709551615", false},  // nlohmann's == casts the unsigned one to -1
      {"-9223372036854775808", "9223372036854775808", false},
      {"9007199254740993", "9007199254740992.0", false},  // and rounds the integer to a double
      {"18446744073709551615", "18446744073709551616.0", false},
      {"9223372036854775807", "9223372036854775808.0", false},
      {"3", "3.0", true},
      {"-3", "-3.0", true},
      {"0", "-0.0", true},
      {"9007199254740992", "9007199254740992.0", true},
      {"-9223372036854775808", "-9223372036854775808.0", true},
      {"3", "3.5", false},
      {"[1, {\"k\": -1}]", "[1.0, {\"k\": 18446744073709551615}]", false},
  };
  for (const auto& c : cases) {
    const Json a = Json::parse(c.a);
    const Json b = Json::parse(c.b);
    EXPECT_EQ(equal_values(a, b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(equal_values(b, a), c.equal) << c.b << " vs " << c.a;
  }
  // Built in code rather than read: a signed 3 against an unsigned one.
  EXPECT_TRUE(equal_values(Json(std::int64_t{3}), Json(std::uint64_t{3})));
  EXPECT_FALSE(equal_values(Json(std::nan("")), Json(std::nan(""))));
  EXPECT_FALSE(equal_values(Json(std::numeric_limits<double>::infinity()), Json(std::uint64_t{1} << 63)));
}

// Objects past the size where lookups go through an index compare like small ones.
TEST(EqualValues, LargeMappingsIgnoreMemberOrder) {
  Json a = Json::object();
  Json b = Json::object();
  for (int i = 0; i < 40; ++i) a["k" + std::to_string(i)] = i;
  for (int i = 39; i >= 0; --i) b["k" + std::to_string(i)] = static_cast<double>(i);
  EXPECT_TRUE(equal_values(a, b));
  b["k17"] = "other";
  EXPECT_FALSE(equal_values(a, b));
  b.erase("k17");
  b["k17x"] = 17;
  EXPECT_FALSE(equal_values(a, b));
}

TEST(ListFrom, TakesListsTextsAndMappings) {
  EXPECT_EQ(list_from(Json::parse("[1, \"x\"]")), (std::vector<Json>{1, "x"}));
  EXPECT_EQ(list_from(Json("aé😀")), (std::vector<Json>{"a", "é", "😀"}));
  EXPECT_EQ(list_from(Json::parse(R"({"b": 1, "a": 2})")), (std::vector<Json>{"b", "a"}));
  EXPECT_TRUE(list_from(Json("")).empty());
}

// Runs `convert` and returns the ConversionError's message, or fails the test.
template <class Convert>
std::string conversion_error(Convert convert) {
  try {
    convert();
  } catch (const ConversionError& e) {
    return e.what();
  }
  ADD_FAILURE() << "no ConversionError";
  return {};
}

TEST(ListFrom, RefusesScalarsNamingTheKind) {
  const struct {
    const char* json;
    const char* kind;
  } cases[] = {{"null", "null"}, {"3", "number"}, {"2.5", "number"}, {"true", "boolean"}};
  for (const auto& c : cases) {
    const std::string message = conversion_error([&] { list_from(Json::parse(c.json)); });
    EXPECT_THAT(message, HasSubstr(c.kind)) << c.json;
    EXPECT_THAT(message, HasSubstr("expected a list")) << c.json;
  }
}

TEST(MapFrom, TakesMappingsAndPairLists) {
  EXPECT_EQ(map_from(Json::parse(R"({"z": 1, "a": [2]})")).dump(), R"({"z":1,"a":[2]})");
  EXPECT_EQ(map_from(Json::parse(R"([["z", 1], ["a", 2], ["z", 3]])")).dump(), R"({"z":3,"a":2})");
  EXPECT_TRUE(map_from(Json::array()).empty());
}

// Past the size where keys go through an index, order and the last value of a repeated key hold.
TEST(MapFrom, LongPairListsKeepOrderAndTheLastValue) {
  constexpr int kPairs = 2'000;
  Json pairs = Json::array();
  for (int i = 0; i < kPairs; ++i) pairs.push_back(Json::array({"k" + std::to_string(i), i}));
  pairs.push_back(Json::array({"k5", "again"}));
  const Json mapping = map_from(pairs);
  ASSERT_EQ(mapping.size(), static_cast<std::size_t>(kPairs));
  EXPECT_EQ(mapping.begin().key(), "k0");
  EXPECT_EQ((++mapping.begin()).key(), "k1");
  EXPECT_EQ(mapping["k5"], "again");
  EXPECT_EQ(mapping["k1999"], 1999);
  EXPECT_TRUE(equal_values(mapping, mapping));
}

TEST(MapFrom, RefusesEverythingElse) {
  const struct {
    const char* json;
    const char* mentions;
  } cases[] = {
      {"\"text\"", "text"},      {"null", "null"},         {"4", "number"},
      {"[[1, 2, 3]]", "3 elements"}, {"[\"ab\"]", "text"}, {"[[1, 2]]", "mapping key"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(conversion_error([&] { map_from(Json::parse(c.json)); }), HasSubstr(c.mentions)) << c.json;
  }
}

TEST(ToDouble, ReadsNumbersBooleansAndDecimalText) {
  const struct {
    Json value;
    double expected;
  } cases[] = {
      {Json(0.95), 0.95},     {Json(3), 3.0},          {Json(true), 1.0},        {Json(false), 0.0},
      {Json("0.95"), 0.95},   {Json(" -2.5e1\n"), -25.0}, {Json("+.5"), 0.5},    {Json("1e999"), HUGE_VAL},
      {Json("-inf"), -HUGE_VAL},
  };
  for (const auto& c : cases) EXPECT_EQ(to_double(c.value), c.expected) << c.value.dump();
  EXPECT_TRUE(std::isnan(to_double(Json("nan"))));
  EXPECT_TRUE(std::isnan(to_double(Json(std::nan("")))));
}

TEST(ToDouble, RefusesWhatIsNotANumber) {
  for (const char* json : {"\"\"", "\"high\"", "\"0x10\"", "\"1.5.2\"", "\"+-1\"", "\"1 2\"", "null", "[1]", "{}"}) {
    EXPECT_THAT(conversion_error([&] { to_double(Json::parse(json)); }), HasSubstr("number")) << json;
  }
}

TEST(UnicodeUpper, UsesFullCaseMapping) {
  EXPECT_EQ(unicode_upper("general_conversation"), "GENERAL_CONVERSATION");
  EXPECT_EQ(unicode_upper("straße"), "STRASSE");
  EXPECT_EQ(unicode_upper("ﬁle_write"), "FILE_WRITE");
  EXPECT_EQ(unicode_upper("émoji 😀"), "ÉMOJI 😀");
  EXPECT_EQ(unicode_upper("a\xff"), "A\xef\xbf\xbd");  // malformed byte becomes U+FFFD
}

}  // namespace
}  // namespace orvane::common
