#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <ctime>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// Files that only this user may change: verdicts and the key that protects the cache keys. As ssh
// does for its files, what another user could have planted or changed is refused, not used.
namespace orvane::packages::policy::rule_arbiter::detail {

// A path that fails the ownership and permission checks; what() names the path and the reason.
class UntrustedPath : public std::runtime_error {
 public:
  UntrustedPath(const std::filesystem::path& path, const std::string& reason)
      : std::runtime_error(path.string() + ": " + reason) {}
};

// Who besides the owner may read a file (nobody but the owner may ever write one).
enum class Readers { anyone, owner_only };

// The directory for the verdict cache: ORVANE_CACHE_DIR when set and not empty, else
// ~/.orvane/cache. Throws when no home directory can be found.
std::filesystem::path cache_dir();

// Creates every missing directory of `dir` with mode 0700; existing ones are left alone. Then
// throws UntrustedPath unless `dir` is a directory owned by the effective user that neither group
// nor others may write.
void make_private_dirs(const std::filesystem::path& dir);

// Writes `text` to a temporary sibling of this writer's own (mode 0600, never through a link) and
// renames it over `path` in one step. Throws std::system_error on failure; the old file then stays.
void replace_file(const std::filesystem::path& path, std::string_view text);

// Removes temporaries left by writers that were killed mid-write. Call only while holding the
// directory's lock, when no writer can be between its write and its rename.
void remove_stale_temporaries(const std::filesystem::path& path) noexcept;

// Creates `path` with mode 0600 and `bytes` only if nothing exists there. False when something does.
bool create_private_file(const std::filesystem::path& path, std::string_view bytes);

// The whole file, or absent when nothing is there. Opens without blocking and never follows a link.
// Throws UntrustedPath for anything but a regular file owned by the effective user that group and
// others cannot write (nor read, for Readers::owner_only); std::length_error for a file longer
// than `max_bytes`; std::system_error when it cannot be read.
std::optional<std::string> read_private_file(const std::filesystem::path& path, Readers readers,
                                             std::size_t max_bytes);

// Which file is at a path: a rename or a rewrite by another process changes it.
struct FileStamp {
  dev_t device;
  ino_t inode;
  off_t size;
  timespec modified;
  timespec changed;

  bool operator==(const FileStamp& other) const noexcept;
};
std::optional<FileStamp> stamp_of(const std::filesystem::path& path) noexcept;

// An advisory lock (flock) on a file beside the cache that every process using the directory takes
// around its writes. The file is opened once per process and checked like the others.
class LockFile {
 public:
  explicit LockFile(std::filesystem::path path);
  ~LockFile();
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // False when another process held it for all of `patience` (a stopped process, say), or when a
  // forked process cannot open the file again.
  bool lock(std::chrono::milliseconds patience) noexcept;
  void unlock() noexcept;

 private:
  static int open_checked(const std::filesystem::path& path);

  std::filesystem::path path_;
  int fd_;
  pid_t opened_by_;  // a forked child shares the parent's open file, and flock with it
};

}  // namespace orvane::packages::policy::rule_arbiter::detail
