#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "orvane/packages/policy/rule_arbiter/disk_cache.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace orvane::packages::policy::rule_arbiter::detail {
namespace {

namespace fs = std::filesystem;
using orvane::testing::TempDir;

VerdictPtr sample(const std::string& guidance = "read-only") {
  return std::make_shared<const JudgeVerdict>(JudgeVerdict{
      .harmful = true,
      .harm_category = "exfiltration",
      .verdicts = {Json::parse(R"({"rule": "No e-mail outside", "verdict": "block", "reason": "r"})")},
      .allowed_tools = {"mail.read"},
      .params = Json::parse(R"({"amount": 9999.5, "to": ["a@b"], "n": 3})"),
      .guidance = guidance,
      .raw = "the model's whole reply"});
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

Json file_json(const fs::path& path) { return Json::parse(read_file(path)); }

class DiskCacheTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path file = dir.path() / "cache" / "judge_cache.json";
};

TEST_F(DiskCacheTest, ReadsBackEveryFieldButRawInThisAndTheNextProcess) {
  DiskCache cache(file);
  cache.put("k", sample());
  JudgeVerdict expected = *sample();
  expected.raw.clear();
  EXPECT_EQ(*cache.get("k"), expected);
  EXPECT_EQ(*DiskCache(file).get("k"), expected);
  EXPECT_EQ(DiskCache(file).get("other"), nullptr);
}

TEST_F(DiskCacheTest, WritesOneAsciiLineInMapOrder) {
  DiskCache cache(file);
  cache.put("b|X|1", std::make_shared<const JudgeVerdict>(JudgeVerdict{.guidance = "Empfänger 😀"}));
  cache.put("a|None|-2", std::make_shared<const JudgeVerdict>(JudgeVerdict{.params = Json::parse(R"({"x": 1.0})")}));
  EXPECT_EQ(read_file(file),
            R"({"b|X|1": {"harmful": false, "harm_category": "", "verdicts": [], "allowed_tools": [], "params": {}, )"
            R"("guidance": "Empf\u00e4nger \ud83d\ude00"}, "a|None|-2": {"harmful": false, "harm_category": "", )"
            R"("verdicts": [], "allowed_tools": [], "params": {"x": 1.0}, "guidance": ""}})");
  EXPECT_EQ(DiskCache(file).get("b|X|1")->guidance, "Empfänger 😀");
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
}

TEST_F(DiskCacheTest, EvictsTheOldestBeyondItsBound) {
  DiskCache cache(file, 3);
  for (const char* key : {"a", "b", "c"}) cache.put(key, sample(key));
  ASSERT_NE(cache.get("a"), nullptr);  // a is now the most recent
  cache.put("b", sample("b2"));        // an overwrite keeps b oldest
  cache.put("d", sample("d"));
  EXPECT_EQ(cache.get("b"), nullptr);
  const Json stored = file_json(file);
  std::vector<std::string> keys;
  for (const auto& [key, record] : stored.items()) keys.push_back(key);
  EXPECT_THAT(keys, ::testing::ElementsAre("c", "a", "d"));
}

TEST_F(DiskCacheTest, TheDefaultBoundIs2048) {
  DiskCache cache(file);
  const auto small = std::make_shared<const JudgeVerdict>();
  for (int i = 0; i < 2049; ++i) cache.put("k" + std::to_string(i), small);
  EXPECT_EQ(cache.get("k0"), nullptr);
  EXPECT_EQ(file_json(file).size(), 2048u);
  EXPECT_FALSE(file_json(file).contains("k0"));
}

TEST_F(DiskCacheTest, LoadsAnOversizedFileWholeAndTrimsOnTheFirstPut) {
  fs::create_directories(file.parent_path());
  Json many = Json::object();
  for (int i = 0; i < 3000; ++i) many["k" + std::to_string(i)] = DiskCache::serialize(*sample());
  write_file(file, many.dump());
  DiskCache cache(file);
  EXPECT_NE(cache.get("k0"), nullptr);  // loaded, and now the most recent
  cache.put("new", sample());
  EXPECT_EQ(file_json(file).size(), 2048u);
  EXPECT_TRUE(file_json(file).contains("k0"));
  EXPECT_EQ(cache.get("k1"), nullptr);
}

TEST_F(DiskCacheTest, AnUnusableFileStartsEmptyAndIsReplacedByTheNextPut) {
  for (const std::string& content : {std::string("[1, 2]"), std::string("not json"), std::string("{\"k\": \"\xff\"}"), std::string()}) {
    fs::create_directories(file.parent_path());
    write_file(file, content);
    DiskCache cache(file);
    EXPECT_EQ(cache.get("k"), nullptr);
    cache.put("fresh", sample());
    EXPECT_EQ(file_json(file).size(), 1u);
  }
}

TEST_F(DiskCacheTest, ARecordThatCannotBeRebuiltIsAMissAndStaysStored) {
  fs::create_directories(file.parent_path());
  write_file(file, R"({"bad": {"verdicts": 3}, "text": "x"})");
  DiskCache cache(file);
  EXPECT_EQ(cache.get("bad"), nullptr);
  EXPECT_EQ(cache.get("text"), nullptr);
  cache.put("other", sample());
  EXPECT_EQ(file_json(file)["bad"], Json::parse(R"({"verdicts": 3})"));
}

TEST_F(DiskCacheTest, FileFailuresAreSwallowedAndTheMapGoesOn) {
  orvane::testing::LogCapture log("orvane.packages.policy.rule_arbiter");
  fs::create_directories(file.parent_path());
  fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  DiskCache cache(file);
  if (geteuid() != 0) {  // root writes anyway
    cache.put("k", sample());
    EXPECT_FALSE(fs::exists(file));
  }
  cache.put("n", std::make_shared<const JudgeVerdict>(JudgeVerdict{.params = Json{{"x", std::nan("")}}}));
  EXPECT_NE(cache.get("n"), nullptr);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(DiskCacheTest, KeepsItsFilesPrivateAndNeverWritesThroughALink) {
  const fs::path victim = dir.path() / "victim";
  write_file(victim, "untouched");
  fs::create_directories(file.parent_path());
  fs::create_symlink(victim, file.string() + ".tmp");

  DiskCache cache(dir.path() / "fresh" / "nested" / "judge_cache.json");
  cache.put("k", sample());
  DiskCache linked(file);
  linked.put("k", sample());

  EXPECT_EQ(read_file(victim), "untouched");
  EXPECT_TRUE(file_json(file).contains("k"));
  struct stat info {};
  ASSERT_EQ(::stat((dir.path() / "fresh").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir.path() / "fresh" / "nested").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(ProcessDiskCache, LivesInTheConfiguredDirectory) {
  TempDir dir;
  setenv("ORVANE_CACHE_DIR", (dir.path() / "verdicts").c_str(), 1);
  const auto cache = get_disk_cache();
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->path, dir.path() / "verdicts" / "judge_cache.json");
  EXPECT_EQ(cache->max_entries, 2048u);
  EXPECT_EQ(get_disk_cache(), cache);
}

TEST(ProcessDiskCache, AnEmptySettingMeansTheHomeDirectory) {
  TempDir home;
  setenv("ORVANE_CACHE_DIR", "", 1);
  setenv("HOME", home.path().c_str(), 1);
  ASSERT_NE(get_disk_cache(), nullptr);
  EXPECT_EQ(get_disk_cache()->path, home.path() / ".orvane" / "cache" / "judge_cache.json");
}

TEST_F(DiskCacheTest, RefusesAnAbsentVerdict) { EXPECT_THROW(DiskCache(file).put("k", nullptr), std::invalid_argument); }

}  // namespace
}  // namespace orvane::packages::policy::rule_arbiter::detail
