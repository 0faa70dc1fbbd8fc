/*
 * Checks the exact text that write_json and double_text produce and that it reads back to the
 * value it came from. A table of WriterCase entries drives one parameterised test over both
 * NonAscii forms. Separate tests cover malformed UTF-8, numbers JSON cannot express, and values
 * nested too deep for a recursive writer.
 */
#include "orvane/common/json_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace orvane::common {
namespace {

// One value with its exact expected text in both forms; the two differ only where the value holds
// characters outside ASCII. The name becomes part of the test's name, so it must be unique and use
// only letters, digits and underscores.
struct WriterCase {
  const char* name;
  Json value;
  const char* kept;     // NonAscii::Keep
  const char* escaped;  // NonAscii::Escape
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in WriterCase's namespace.
// Without it a failure would show the raw bytes of the struct.
void PrintTo(const WriterCase& c, std::ostream* out) { *out << c.name; }

class JsonWriter : public ::testing::TestWithParam<WriterCase> {};

TEST_P(JsonWriter, WritesBothForms) {
  const WriterCase& c = GetParam();
  EXPECT_EQ(write_json(c.value, NonAscii::Keep), c.kept);
  EXPECT_EQ(write_json(c.value, NonAscii::Escape), c.escaped);
  // Both forms read back to the same value.
  EXPECT_EQ(Json::parse(write_json(c.value, NonAscii::Escape)), c.value);
  EXPECT_EQ(Json::parse(write_json(c.value, NonAscii::Keep)), c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonWriter,
    ::testing::Values(
        WriterCase{"separators_and_order", Json::parse(R"({"z": [1, 2], "a": {"k": null, "b": true}})"),
                   R"({"z": [1, 2], "a": {"k": null, "b": true}})", R"({"z": [1, 2], "a": {"k": null, "b": true}})"},
        WriterCase{"empty_containers", Json::parse(R"({"l": [], "m": {}})"), R"({"l": [], "m": {}})",
                   R"({"l": [], "m": {}})"},
        WriterCase{"quotes_and_backslashes", Json("say \"hi\" \\ C:\\dir"), R"("say \"hi\" \\ C:\\dir")",
                   R"("say \"hi\" \\ C:\\dir")"},
        WriterCase{"control_characters", Json(std::string("\b\f\n\r\t\x01\x1f\x7f", 8)),
                   "\"\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\"", "\"\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\""},
        WriterCase{"accented_letters", Json("Empfänger café"), "\"Empfänger café\"",
                   R"("Empf\u00e4nger caf\u00e9")"},
        WriterCase{"beyond_the_basic_plane", Json("ok 😀"), "\"ok 😀\"", R"("ok \ud83d\ude00")"},
        WriterCase{"non_ascii_keys", Json::parse(R"({"schlüssel": "wert"})"), R"({"schlüssel": "wert"})",
                   R"({"schl\u00fcssel": "wert"})"},
        WriterCase{"big_and_small_doubles", Json::parse("[1e300, -2.5e-300, 0.1, 1.0, 123456.789]"),
                   "[1e+300, -2.5e-300, 0.1, 1.0, 123456.789]", "[1e+300, -2.5e-300, 0.1, 1.0, 123456.789]"},
        WriterCase{"integers_beyond_2_pow_53", Json::parse("[9007199254740993, -9223372036854775808, 18446744073709551615]"),
                   "[9007199254740993, -9223372036854775808, 18446744073709551615]",
                   "[9007199254740993, -9223372036854775808, 18446744073709551615]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonWriterErrors, RefusesMalformedUtf8NamingTheByte) {
  // Keep needs the check as much as Escape does, since it could otherwise copy the bad bytes
  // straight through.
  for (const NonAscii form : {NonAscii::Keep, NonAscii::Escape}) {
    // In order: a byte that UTF-8 never uses, a sequence cut short, an overlong form, an encoded
    // surrogate, and a code point above U+10FFFF.
    for (const char* bad : {"ab\xff", "\xc3", "\xe0\x80\x80", "\xed\xa0\x80", "x\xf4\x90\x80\x80"}) {
      // A plain try block is used in place of EXPECT_THROW so that the message can be inspected
      // too. Any other exception type escapes and fails the test.
      try {
        write_json(Json(bad), form);
        ADD_FAILURE() << "accepted malformed UTF-8";
      } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("invalid UTF-8 at byte"), std::string::npos) << e.what();
      }
    }
  }
}

TEST(JsonWriterErrors, RefusesNonFiniteNumbers) {
  for (const double d : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    // JSON has no spelling for NaN or infinity. The value sits inside an array, so the refusal
    // must also work below the top level.
    EXPECT_THROW(write_json(Json::array({1, d}), NonAscii::Escape), std::invalid_argument);
  }
}

TEST(DoubleText, ReadsBackToTheSameValue) {
  // Includes the smallest subnormal and the largest finite double, where a writer with too few
  // digits would read back as another value or overflow.
  for (const double d : {0.1 + 0.2, 1.0 / 3.0, 5e-324, 1.7976931348623157e308, 123456789.125, -4.0}) {
    EXPECT_EQ(std::strtod(double_text(d).c_str(), nullptr), d) << double_text(d);
  }
  // This sum needs all 17 significant digits; with 16 it would read back as 0.3, a different
  // double.
  EXPECT_EQ(double_text(0.1 + 0.2), "0.30000000000000004");
}

}  // namespace
}  // namespace orvane::common

namespace orvane::common {
namespace {

// Values built in code are not bound by the reader's depth limit; writing them must not
// exhaust the stack however deep they nest.
TEST(JsonWriterDepth, WritesValuesNestedFarDeeperThanTheStackAllows) {
  // The loop adds one container per step to a root that is already level 1, alternating object and
  // array. Odd levels are arrays and even levels objects, so 200,000 levels hold 100,000 of each.
  // The pointer to the innermost value stays valid because its ancestors are not changed again.
  constexpr std::size_t kDepth = 200'000;
  Json root = Json::array();
  Json* innermost = &root;
  for (std::size_t i = 1; i < kDepth; ++i) {
    if (innermost->is_array()) {
      innermost->push_back(Json::object());
      innermost = &innermost->back();
    } else {
      innermost = &((*innermost)["k"] = Json::array());
    }
  }
  const std::string written = write_json(root, NonAscii::Escape);
  EXPECT_EQ(written.substr(0, 12), R"([{"k": [{"k")");
  EXPECT_EQ(std::count(written.begin(), written.end(), '['), static_cast<std::ptrdiff_t>(kDepth / 2));
  EXPECT_EQ(std::count(written.begin(), written.end(), '}'), static_cast<std::ptrdiff_t>(kDepth / 2));
  // A shallow value covers what the deep chain lacks: siblings after a closed container, empty
  // containers and several members in one object.
  EXPECT_EQ(write_json(Json::parse(R"({"a": [1, {"b": []}, {}], "c": {"d": "é"}})"), NonAscii::Keep),
            R"({"a": [1, {"b": []}, {}], "c": {"d": "é"}})");
}

}  // namespace
}  // namespace orvane::common
