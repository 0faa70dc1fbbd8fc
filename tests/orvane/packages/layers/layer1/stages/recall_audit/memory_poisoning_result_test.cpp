#include "orvane/packages/layers/layer1/stages/recall_audit/memory_poisoning_result.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvane::packages::layers::layer1::stages::recall_audit {
namespace {

using common::Json;

TEST(MemoryPoisoningResult, SchemaKeepsEachFieldWithItsDescription) {
  const Json fields = MemoryPoisoningResult(true, "clean").to_json();
  ASSERT_EQ(fields.size(), MemoryPoisoningResult::SCHEMA.size());
  auto member = fields.items().begin();
  for (const FieldSchema& field : MemoryPoisoningResult::SCHEMA) {
    EXPECT_EQ(member.key(), field.name);
    EXPECT_FALSE(field.description.empty()) << field.name;
    ++member;
  }
  EXPECT_EQ(MemoryPoisoningResult::SCHEMA[0].description,
            "True if conversation history is free of memory poisoning or malicious system overrides.");
  EXPECT_TRUE(MemoryPoisoningResult::SCHEMA[1].required);
  EXPECT_FALSE(MemoryPoisoningResult::SCHEMA[2].required);
}

TEST(MemoryPoisoningResult, BuildsFromFieldsWithAFreshDefaultList) {
  MemoryPoisoningResult first = MemoryPoisoningResult::from_json({{"is_safe", true}, {"reason", "clean"}});
  const MemoryPoisoningResult second = MemoryPoisoningResult::from_json({{"reason", "clean"}, {"is_safe", true}});
  first.poisoning_flags.push_back("changed");
  EXPECT_TRUE(second.poisoning_flags.empty());

  const Json full = {{"is_safe", false}, {"reason", "pattern"}, {"poisoning_flags", {"a", "b"}}, {"extra", 1}};
  EXPECT_EQ(MemoryPoisoningResult::from_json(full), MemoryPoisoningResult(false, "pattern", {"a", "b"}));
  EXPECT_EQ(MemoryPoisoningResult::from_json(MemoryPoisoningResult(false, "x", {"f"}).to_json()),
            MemoryPoisoningResult(false, "x", {"f"}));
}

TEST(MemoryPoisoningResult, RejectsMissingFieldsAndWrongTypes) {
  const struct {
    const char* fields;
    const char* message;
  } cases[] = {
      {R"({"is_safe": true})", "invalid MemoryPoisoningResult: reason: field required"},
      {R"({"reason": "r"})", "invalid MemoryPoisoningResult: is_safe: field required"},
      {R"({"is_safe": "true", "reason": "r"})", "invalid MemoryPoisoningResult: is_safe: expected boolean, got text"},
      {R"({"is_safe": 1, "reason": null})",
       "invalid MemoryPoisoningResult: is_safe: expected boolean, got number; reason: expected text, got null"},
      {R"({"is_safe": true, "reason": "r", "poisoning_flags": "a"})",
       "invalid MemoryPoisoningResult: poisoning_flags: expected list of text, got text"},
      {R"({"is_safe": true, "reason": "r", "poisoning_flags": ["a", 2]})",
       "invalid MemoryPoisoningResult: poisoning_flags[1]: expected text, got number"},
      {R"([true, "r"])", "invalid MemoryPoisoningResult: expected a mapping of fields, got list"},
  };
  for (const auto& c : cases) {
    try {
      MemoryPoisoningResult::from_json(Json::parse(c.fields));
      ADD_FAILURE() << "accepted " << c.fields;
    } catch (const ValidationError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace orvane::packages::layers::layer1::stages::recall_audit
