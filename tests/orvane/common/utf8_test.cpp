#include "orvane/common/utf8.hpp"

#include <gtest/gtest.h>

namespace orvane::common::utf8 {
namespace {

TEST(Utf8, CountsCharactersNotBytes) {
  EXPECT_EQ(count_code_points(""), 0u);
  EXPECT_EQ(count_code_points("aé中😀"), 4u);
  // Each malformed byte counts once, and truncated sequences at the end do not read past it.
  EXPECT_EQ(count_code_points("a\xff\xfe"), 3u);
  EXPECT_EQ(count_code_points("\xf0\x9f\x98"), 3u);
  EXPECT_EQ(count_code_points("\xc0\xaf"), 2u);  // overlong slash
}

TEST(Utf8, PrefixStopsOnCharacterBoundaries) {
  EXPECT_EQ(prefix("aé中😀b", 4), "aé中😀");
  EXPECT_EQ(prefix("ab", 10), "ab");
  EXPECT_EQ(prefix("a\xff", 1), "a");
}

TEST(Utf8, SplitsIntoCharacters) {
  EXPECT_EQ(split_characters("é\xffz"), (std::vector<std::string>{"é", "\xff", "z"}));
}

TEST(Utf8, AppendEncodesEveryPlane) {
  std::string out;
  for (const char32_t cp : {U'a', U'é', U'中', U'😀'}) append(out, cp);
  EXPECT_EQ(out, "aé中😀");
}

}  // namespace
}  // namespace orvane::common::utf8
