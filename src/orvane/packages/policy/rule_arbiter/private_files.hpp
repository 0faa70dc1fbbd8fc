#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Files that only this user may read: verdicts and the key that protects the cache keys.
namespace orvane::packages::policy::rule_arbiter::detail {

// The directory for the verdict cache: ORVANE_CACHE_DIR when set and not empty, else
// ~/.orvane/cache. Throws when no home directory can be found.
std::filesystem::path cache_dir();

// Creates every missing directory of `dir` with mode 0700; existing ones are left alone.
void make_private_dirs(const std::filesystem::path& dir);

// Writes `text` to `path` + ".tmp" (mode 0600, never through a link planted there) and renames it
// over `path` in one step. Throws std::system_error on failure; the old file then stays.
void replace_file(const std::filesystem::path& path, std::string_view text);

// Creates `path` with mode 0600 and `bytes` only if nothing exists there. False when something does.
bool create_private_file(const std::filesystem::path& path, std::string_view bytes);

// The whole file, or absent when it cannot be read. Never follows a link at `path`.
std::optional<std::string> read_private_file(const std::filesystem::path& path);

}  // namespace orvane::packages::policy::rule_arbiter::detail
