/*
 * Tests the persistent verdict cache through its public calls and by reading and planting its file
 * directly. A put updates an in-memory map and rewrites one JSON file, merging what other
 * processes stored there; a new DiskCache on the same path plays the next process. The tests cover
 * eviction order, the bounds on entries and bytes, and damaged files or records, which lead to
 * misses and not to errors. Paths that other users could write are different: the constructor
 * refuses them with an exception, and get_disk_cache() turns that into a null cache with one
 * warning.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "orvane/packages/policy/rule_arbiter/disk_cache.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace orvane::packages::policy::rule_arbiter::detail {
namespace {

namespace fs = std::filesystem;
using orvane::testing::TempDir;

// Sets each field to something other than its default, so that a field lost on the way to the file
// and back shows up in a comparison. raw is filled to prove that it is left out.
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

// Replaces any earlier content. The parent directory has to exist, so tests that plant a file
// create it first.
void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Parsing throws on malformed text, so each use also checks that the cache left valid JSON behind.
Json file_json(const fs::path& path) { return Json::parse(read_file(path)); }

// The cache path lies in a subdirectory that does not exist yet, so a test that plants nothing
// also relies on the cache to create it. dir has to stay declared above file, whose initializer
// uses it.
class DiskCacheTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path file = dir.path() / "cache" / "judge_cache.json";
};

TEST_F(DiskCacheTest, ReadsBackEveryFieldButRawInThisAndTheNextProcess) {
  DiskCache cache(file);
  cache.put("k", sample());
  JudgeVerdict expected = *sample();
  // raw is missing even from the process that stored it, so a hit looks the same whether it comes
  // from this process or from the file.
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
  // No temporary file is left beside the cache after a successful put.
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
}

// With a bound of 3 the order, oldest first, goes from a, b, c to b, c, a after the read.
// Overwriting b leaves that unchanged, and adding d pushes b out, which leaves c, a, d.
TEST_F(DiskCacheTest, EvictsTheOldestBeyondItsBound) {
  DiskCache cache(file, 3);
  for (const char* key : {"a", "b", "c"}) cache.put(key, sample(key));
  ASSERT_NE(cache.get("a"), nullptr);  // a is now the most recent
  cache.put("b", sample("b2"));        // an overwrite keeps b oldest
  cache.put("d", sample("d"));
  EXPECT_EQ(cache.get("b"), nullptr);
  const Json stored = file_json(file);
  std::vector<std::string> keys;
  // The file's order is the order of use, so the next process evicts in the same sequence.
  for (const auto& [key, record] : stored.items()) keys.push_back(key);
  EXPECT_THAT(keys, ::testing::ElementsAre("c", "a", "d"));
}

TEST_F(DiskCacheTest, TheDefaultBoundIs2048) {
  DiskCache cache(file);
  const auto small = std::make_shared<const JudgeVerdict>();
  // One put more than the bound, so exactly the first key has to go, from the map and from the
  // file.
  for (int i = 0; i < 2049; ++i) cache.put("k" + std::to_string(i), small);
  EXPECT_EQ(cache.get("k0"), nullptr);
  EXPECT_EQ(file_json(file).size(), 2048u);
  EXPECT_FALSE(file_json(file).contains("k0"));
}

// Of 3000 entries the last 2048 are kept. 3000 - 2048 = 952, so k951 is the newest one dropped and
// k952 the oldest one kept.
TEST_F(DiskCacheTest, KeepsTheNewestEntriesOfAnOversizedFileWhenLoading) {
  fs::create_directories(file.parent_path());
  Json many = Json::object();
  // Position in the file stands for age: the entry written last counts as the newest.
  for (int i = 0; i < 3000; ++i) many["k" + std::to_string(i)] = DiskCache::serialize(*sample());
  write_file(file, many.dump());
  DiskCache cache(file);
  EXPECT_EQ(cache.get("k951"), nullptr);
  EXPECT_NE(cache.get("k952"), nullptr);
  EXPECT_NE(cache.get("k2999"), nullptr);
  cache.put("new", sample());
  // The added entry pushed out another, so the file is cut down to the bound as well and does not
  // keep the old surplus.
  EXPECT_EQ(file_json(file).size(), 2048u);
  EXPECT_TRUE(file_json(file).contains("new"));
}

// The file holds three records but only two distinct keys, which fit a bound of 2. The later
// record for a replaces the earlier one's content.
TEST_F(DiskCacheTest, ARepeatedKeyInTheFileKeepsItsFirstPlaceAndLastRecord) {
  fs::create_directories(file.parent_path());
  write_file(file, R"({"a": {"harmful": false, "verdicts": [], "guidance": "1"}, "b": {"harmful": false, "verdicts": []}, )"
                   R"("a": {"harmful": false, "verdicts": [], "guidance": "2"}})");
  DiskCache cache(file, 2);
  EXPECT_EQ(cache.get("a")->guidance, "2");
}

// The contents are a wrong top-level type, no JSON at all, a byte that is not UTF-8, an empty
// file, extreme nesting, and valid JSON with text after it. None may stop the constructor or a
// later put.
TEST_F(DiskCacheTest, AnUnusableFileStartsEmptyAndIsReplacedByTheNextPut) {
  // Properly balanced brackets, so the depth of 21000 levels is the only thing wrong with this
  // content.
  const std::string deep = std::string(21000, '[') + std::string(21000, ']');
  for (const std::string& content : {std::string("[1, 2]"), std::string("not json"), std::string("{\"k\": \"\xff\"}"),
                                     std::string(), "{\"k\": " + deep + "}", std::string("{\"k\": {\"harmful\": false}} trailing")}) {
    fs::create_directories(file.parent_path());
    write_file(file, content);
    DiskCache cache(file);
    EXPECT_EQ(cache.get("k"), nullptr);
    cache.put("fresh", sample());
    // A count of one shows that nothing from the old content was carried into the new file.
    EXPECT_EQ(file_json(file).size(), 1u);
  }
}

TEST_F(DiskCacheTest, AFileAboveTheSizeCapIsIgnoredLikeACorruptOne) {
  fs::create_directories(file.parent_path());
  write_file(file, R"({"k": {"harmful": false, "verdicts": []}})");
  // One byte above the cap, the smallest size that has to be ignored.
  fs::resize_file(file, DiskCache::kMaxFileBytes + 1);  // sparse: no 64 MiB written
  DiskCache cache(file);
  EXPECT_EQ(cache.get("k"), nullptr);
  cache.put("fresh", sample());
  EXPECT_EQ(file_json(file).size(), 1u);
}

TEST_F(DiskCacheTest, NeverWritesAFileTooLargeForTheNextReader) {
  // Nine verdicts of 8 MiB each pass the size cap together; each alone is far below it.
  const std::string long_guidance(std::size_t{8} << 20, 'g');
  DiskCache writer(file);
  // Opened before anything is written, so its map knows none of the big verdicts and its later put
  // has to take them from the file.
  DiskCache other_process(file);
  // Eight of these with the JSON around them already exceed 64 MiB, so older ones have to be
  // evicted for size although the count is far below the entry bound.
  for (int i = 0; i < 9; ++i) writer.put("big" + std::to_string(i), sample(long_guidance));
  EXPECT_LE(fs::file_size(file), DiskCache::kMaxFileBytes);
  // The newest verdict is the one that must survive the eviction by size.
  EXPECT_NE(DiskCache(file).get("big8"), nullptr);
  // Another process's next put merges the file instead of dropping it.
  other_process.put("mine", sample());
  EXPECT_TRUE(file_json(file).contains("big8"));
  EXPECT_TRUE(file_json(file).contains("mine"));

  // One verdict no file under the cap can hold is not stored, and evicts nothing to make room.
  writer.put("huge", sample(std::string(DiskCache::kMaxFileBytes, 'g')));
  // The guidance alone is as long as the cap, so with its key and quotes the record cannot fit
  // even into an otherwise empty file.
  EXPECT_FALSE(file_json(file).contains("huge"));
  EXPECT_TRUE(file_json(file).contains("mine"));
  EXPECT_TRUE(file_json(file).contains("big8"));
}

// A record is checked when it is asked for, not when the file is loaded. A bad one gives a miss,
// and later puts write it back unchanged instead of dropping it or the whole file.
TEST_F(DiskCacheTest, ARecordThatCannotBeRebuiltIsAMissAndStaysStored) {
  fs::create_directories(file.parent_path());
  write_file(file, R"({"bad": {"verdicts": 3}, "text": "x"})");
  DiskCache cache(file);
  EXPECT_EQ(cache.get("bad"), nullptr);
  EXPECT_EQ(cache.get("text"), nullptr);
  cache.put("other", sample());
  EXPECT_EQ(file_json(file)["bad"], Json::parse(R"({"verdicts": 3})"));
}

// The cache is an aid, so a put that cannot reach the disk neither throws nor logs, and the
// verdict can still be served from memory.
TEST_F(DiskCacheTest, FileFailuresAreSwallowedAndTheMapGoesOn) {
  orvane::testing::LogCapture log("orvane.packages.policy.rule_arbiter");
  fs::create_directories(file.parent_path());
  // Without write permission on the directory, no new file can be created in it.
  fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  DiskCache cache(file);
  if (geteuid() != 0) {  // root writes anyway
    cache.put("k", sample());
    EXPECT_FALSE(fs::exists(file));
  }
  // JSON has no notation for NaN, so this verdict can live only in the map, whoever runs the test.
  cache.put("n", std::make_shared<const JudgeVerdict>(JudgeVerdict{.params = Json{{"x", std::nan("")}}}));
  EXPECT_NE(cache.get("n"), nullptr);
  EXPECT_TRUE(log.lines().empty());
}

// A link waits at a plain temporary name and points to another file. If the cache opened that name
// and followed the link, the write would land in victim.
TEST_F(DiskCacheTest, KeepsItsFilesPrivateAndNeverWritesThroughALink) {
  const fs::path victim = dir.path() / "victim";
  write_file(victim, "untouched");
  fs::create_directories(file.parent_path());
  fs::create_symlink(victim, file.string() + ".tmp");

  // Two directory levels are missing here, and both must be created for the owner alone, not just
  // the innermost one.
  DiskCache cache(dir.path() / "fresh" / "nested" / "judge_cache.json");
  cache.put("k", sample());
  DiskCache linked(file);
  linked.put("k", sample());

  EXPECT_EQ(read_file(victim), "untouched");
  EXPECT_TRUE(file_json(file).contains("k"));
  struct stat info {};
  ASSERT_EQ(::stat((dir.path() / "fresh").c_str(), &info), 0);
  // The mask strips the file type bits from st_mode and leaves only the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir.path() / "fresh" / "nested").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A verdict the file cannot hold (NaN, text that is not UTF-8, as a policy passed through verbatim
// may carry) stays in the map; the verdicts stored after it still reach the file.
TEST_F(DiskCacheTest, AVerdictTheFileCannotHoldKeepsNoOtherOutOfIt) {
  // The second verdict holds a lone \xdc byte, which is not valid UTF-8. Its literal is split
  // because the "be" after it would be read as more hex digits.
  const VerdictPtr unwritable[] = {
      std::make_shared<const JudgeVerdict>(JudgeVerdict{.params = Json{{"x", std::nan("")}}}),
      std::make_shared<const JudgeVerdict>(JudgeVerdict{
          .verdicts = {Json{{"rule", "Keine \xdc" "berweisung"}, {"verdict", "allow"}, {"reason", "r"}}}}),
  };
  DiskCache cache(file);
  cache.put("before", sample());
  // Stored between writable entries, so that both an entry already in the file and one added later
  // are put to the test.
  for (int i = 0; i < 2; ++i) cache.put("unwritable" + std::to_string(i), unwritable[i]);
  cache.put("after", sample("after"));
  // An overwrite has to reach the file as well, even though the map still holds the two verdicts
  // that cannot be written.
  cache.put("before", sample("changed"));

  const Json stored = file_json(file);
  ASSERT_TRUE(stored.is_object()) << read_file(file);
  EXPECT_FALSE(stored.contains("unwritable0"));
  EXPECT_FALSE(stored.contains("unwritable1"));
  // value() with a default turns a missing entry into a failed comparison instead of an exception
  // that would end the test here.
  EXPECT_EQ(stored.value("after", Json::object()).value("guidance", ""), "after");
  EXPECT_EQ(stored.value("before", Json::object()).value("guidance", ""), "changed");
  EXPECT_NE(cache.get("unwritable0"), nullptr);
  const VerdictPtr next_process = DiskCache(file).get("after");
  ASSERT_NE(next_process, nullptr);
  EXPECT_EQ(next_process->guidance, "after");
}

// Stored records that must not be served: only well-formed verdicts are rebuilt.
class MalformedRecord : public ::testing::TestWithParam<const char*> {};

// The well-formed neighbour must be found, which proves that the file was loaded and that the miss
// comes from the record itself.
TEST_P(MalformedRecord, IsAMiss) {
  TempDir dir;
  const fs::path file = dir.path() / "judge_cache.json";
  write_file(file, std::string(R"({"ok": {"harmful": true, "verdicts": [{"rule": "r", "verdict": "approve"}]}, "bad": )") +
                       GetParam() + "}");
  DiskCache cache(file);
  EXPECT_NE(cache.get("ok"), nullptr);
  EXPECT_EQ(cache.get("bad"), nullptr);
}

// A record needs a boolean harmful and a list of verdicts, each a mapping with a text rule and a
// known lowercase verdict. The last value shows that one bad element spoils the whole record. The
// ok record above has no reason, so that entry may be absent.
INSTANTIATE_TEST_SUITE_P(
    Records, MalformedRecord,
    ::testing::Values(R"({})", R"([])", R"("text")", R"({"verdicts": []})", R"({"harmful": 0, "verdicts": []})",
                      R"({"harmful": "false", "verdicts": []})", R"({"harmful": false})",
                      R"({"harmful": false, "verdicts": "allow"})", R"({"harmful": false, "verdicts": {"r": "allow"}})",
                      R"({"harmful": false, "verdicts": ["allow"]})",
                      R"({"harmful": false, "verdicts": [{"rule": "r", "verdict": "maybe"}]})",
                      R"({"harmful": false, "verdicts": [{"rule": "r", "verdict": "ALLOW"}]})",
                      R"({"harmful": false, "verdicts": [{"verdict": "allow"}]})",
                      R"({"harmful": false, "verdicts": [{"rule": 3, "verdict": "block"}]})",
                      R"({"harmful": false, "verdicts": [{"rule": "r", "verdict": "allow"}, 1]})"));

// Files another user could have written are refused, not used, and nothing waits on a FIFO.
struct Untrusted {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores and must
  // be unique in the list.
  const char* name;
  // Receives a private directory and a path where no file exists yet, and spoils one thing about
  // them.
  std::function<void(const fs::path& dir, const fs::path& file)> plant;
};

class UntrustedCacheFiles : public ::testing::TestWithParam<Untrusted> {};

TEST_P(UntrustedCacheFiles, AreRefused) {
  TempDir root;
  const fs::path dir = root.path() / "cache";
  const fs::path file = dir / "judge_cache.json";
  fs::create_directories(dir);
  // Set explicitly so that the umask cannot leave the directory writable by others, which would
  // hide the fault planted next.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  GetParam().plant(dir, file);
  // A skip or a fatal assertion inside plant returns only from that function, so the skipped state
  // has to be tested here before going on.
  if (IsSkipped()) return;
  // The refusal comes from the constructor, before any get or put.
  EXPECT_THROW(DiskCache{file}, UntrustedPath);
}

// Writes a valid cache, so a refusal can only be due to the permissions. They are replaced as a
// whole, which makes the result independent of the umask.
void chmod_file(const fs::path& file, fs::perms perms) {
  write_file(file, R"({"k": {"harmful": false, "verdicts": []}})");
  fs::permissions(file, perms, fs::perm_options::replace);
}

// Each entry plants a single fault. In the FIFO case, an ordinary blocking open for reading would
// wait for a writer, so a mistake there would show up as a hanging test and not as a failed check.
INSTANTIATE_TEST_SUITE_P(
    Paths, UntrustedCacheFiles,
    ::testing::Values(
        Untrusted{"WorldWritableDirectory", [](const fs::path& dir, const fs::path&) {
                    fs::permissions(dir, fs::perms::all, fs::perm_options::replace);
                  }},
        Untrusted{"GroupWritableDirectory", [](const fs::path& dir, const fs::path&) {
                    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_all, fs::perm_options::replace);
                  }},
        Untrusted{"WorldWritableFile", [](const fs::path&, const fs::path& file) {
                    chmod_file(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write);
                  }},
        Untrusted{"GroupWritableFile", [](const fs::path&, const fs::path& file) {
                    chmod_file(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write);
                  }},
        Untrusted{"FifoFile", [](const fs::path&, const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        Untrusted{"LinkedFile", [](const fs::path& dir, const fs::path& file) {
                    // The link's target is a valid empty cache in the same directory, so it is the
                    // link itself that is refused.
                    write_file(dir / "elsewhere", "{}");
                    fs::create_symlink(dir / "elsewhere", file);
                  }},
        Untrusted{"WorldWritableLockFile", [](const fs::path&, const fs::path& file) {
                    // Only the lock file exists in this case, so it has to be checked even when
                    // there is no cache file yet.
                    chmod_file(file.string() + ".lock", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write);
                  }},
        Untrusted{"FileOfAnotherUser", [](const fs::path&, const fs::path& file) {
                    if (geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
                    // Private permissions, so that ownership is the only thing left to object to.
                    chmod_file(file, fs::perms::owner_read | fs::perms::owner_write);
                    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
                  }}),
    [](const ::testing::TestParamInfo<Untrusted>& info) { return std::string(info.param.name); });

// Callers of get_disk_cache() receive a null pointer where the constructor would throw, and so
// must be ready to work without this tier.
TEST(ProcessDiskCache, AnUntrustedDirectoryTurnsTheTierOffWithOneWarning) {
  orvane::testing::LogCapture log("orvane.packages.policy.rule_arbiter");
  TempDir root;
  const fs::path dir = root.path() / "shared";
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::all, fs::perm_options::replace);
  setenv("ORVANE_CACHE_DIR", dir.c_str(), 1);
  EXPECT_EQ(get_disk_cache(), nullptr);
  // Asks a second time, because the refusal must be remembered: the log may hold only one warning
  // for both calls.
  EXPECT_EQ(get_disk_cache(), nullptr);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].level, spdlog::level::warn);
  // The warning has to name the directory and the reason, so that whoever runs the host can
  // correct it.
  EXPECT_THAT(log.lines()[0].text, ::testing::HasSubstr(dir.string()));
  EXPECT_THAT(log.lines()[0].text, ::testing::HasSubstr("writable by group or others"));
}

// The directory does not exist beforehand. When these tests share one process, the previous test's
// refusal must not stick once the setting names another directory.
TEST(ProcessDiskCache, LivesInTheConfiguredDirectory) {
  TempDir dir;
  setenv("ORVANE_CACHE_DIR", (dir.path() / "verdicts").c_str(), 1);
  const auto cache = get_disk_cache();
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->path, dir.path() / "verdicts" / "judge_cache.json");
  EXPECT_EQ(cache->max_entries, 2048u);
  // With the setting unchanged, callers share one object and therefore one map.
  EXPECT_EQ(get_disk_cache(), cache);
}

TEST(ProcessDiskCache, AnEmptySettingMeansTheHomeDirectory) {
  TempDir home;
  setenv("ORVANE_CACHE_DIR", "", 1);
  // HOME is pointed at a temporary directory, so the test does not touch the cache of the user who
  // runs it.
  setenv("HOME", home.path().c_str(), 1);
  ASSERT_NE(get_disk_cache(), nullptr);
  EXPECT_EQ(get_disk_cache()->path, home.path() / ".orvane" / "cache" / "judge_cache.json");
}

// A null verdict is a caller's mistake and is reported by an exception, unlike file failures,
// which put swallows.
TEST_F(DiskCacheTest, RefusesAnAbsentVerdict) { EXPECT_THROW(DiskCache(file).put("k", nullptr), std::invalid_argument); }

}  // namespace
}  // namespace orvane::packages::policy::rule_arbiter::detail
