#include "orvane/packages/policy/rule_arbiter/private_files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace orvane::packages::policy::rule_arbiter::detail {
namespace fs = std::filesystem;
namespace {

// Takes the cause from errno, so it has to be called before another library call can overwrite
// that.
[[noreturn]] void fail(const char* what, const fs::path& path) {
  throw std::system_error(errno, std::generic_category(), std::string(what) + " " + path.string());
}

class Fd {
 public:
  explicit Fd(int fd) noexcept : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const noexcept { return fd_; }
  // Gives up ownership and leaves -1 behind, so the destructor does not close the same number
  // again, which by then may belong to another open file.
  int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// One write may take only part of the bytes: if 4 of 10 are accepted, the loop goes on with the
// remaining 6. An interrupted call wrote nothing and is repeated as it was.
void write_all(int fd, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      fail("cannot write", path);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::optional<fs::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return fs::path(home);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    // pw_dir points into the local buffer, so it is copied into a path before the buffer goes
    // away.
    return fs::path(found->pw_dir);
  }
  return std::nullopt;
}

}  // namespace

fs::path cache_dir() {
  if (const char* configured = std::getenv("ORVANE_CACHE_DIR"); configured != nullptr && *configured != '\0') {
    return fs::path(configured);
  }
  const auto home = home_dir();
  if (!home) throw std::runtime_error("no home directory for the verdict cache");
  return *home / ".orvane" / "cache";
}

namespace {

// Why `info` may not be trusted, or nothing when it may.
std::optional<std::string> distrust(const struct stat& info, Readers readers) {
  // Mode 0640 passes for Readers::anyone and fails for owner_only, while 0660 fails for both.
  if (info.st_uid != ::geteuid()) return "owned by user id " + std::to_string(info.st_uid) + ", not by this user";
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by group or others";
  if (readers == Readers::owner_only && (info.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    return "readable by group or others";
  }
  return std::nullopt;
}

}  // namespace

void make_private_dirs(const fs::path& dir) {
  fs::path partial;
  for (const fs::path& part : dir) {
    partial /= part;
    // For "a/b" this makes "a", then "a/b". EEXIST is normal, also when another process creates
    // the same directory at that moment; if the last name turns out to be a file, the S_ISDIR test
    // below catches it.
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) fail("cannot create directory", partial);
  }
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) fail("cannot inspect", dir);
  if (!S_ISDIR(info.st_mode)) throw UntrustedPath(dir, "not a directory");
  if (const auto reason = distrust(info, Readers::anyone)) throw UntrustedPath(dir, *reason);
}

void replace_file(const fs::path& path, std::string_view text) {
  // A name of this writer's own: no other process can unlink it or rename it into place early.
  std::string temporary = path.string() + ".tmp.XXXXXX";
  // mkostemp writes the name it chose over the X characters, so `temporary` is the real name from
  // here on. Being in the same directory keeps the later rename within one file system.
  Fd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.get() < 0) fail("cannot create", temporary);
  try {
    write_all(fd.get(), text, temporary);
    // Closed before the rename, so that a write error reported only at close still leaves the old
    // file in place.
    if (::close(fd.release()) != 0) fail("cannot close", temporary);
    if (::rename(temporary.c_str(), path.c_str()) != 0) fail("cannot rename onto", path);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
}

void remove_stale_temporaries(const fs::path& path) noexcept {
  const std::string prefix = path.filename().string() + ".tmp.";
  std::error_code ec;
  // The error_code forms end the loop quietly when the directory cannot be opened or read.
  for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(prefix)) ::unlink(it->path().c_str());
  }
}

bool create_private_file(const fs::path& path, std::string_view bytes) {
  // O_EXCL makes the test and the creation one step: when two processes race, one gets the
  // descriptor and the other gets false.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    if (errno == EEXIST) return false;
    fail("cannot create", path);
  }
  write_all(fd.get(), bytes, path);
  if (::close(fd.release()) != 0) fail("cannot close", path);
  return true;
}

std::optional<std::string> read_private_file(const fs::path& path, Readers readers, std::size_t max_bytes) {
  // Without O_NONBLOCK a FIFO planted here would hold the open for ever.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    if (errno == ELOOP) throw UntrustedPath(path, "a symbolic link");
    fail("cannot open", path);
  }
  struct stat info {};
  // Inspects the open descriptor, not the path, so the checks hold for the very file that is read
  // even if the name is given to another one meanwhile.
  if (::fstat(fd.get(), &info) != 0) fail("cannot inspect", path);
  if (!S_ISREG(info.st_mode)) throw UntrustedPath(path, "not a regular file");
  if (const auto reason = distrust(info, readers)) throw UntrustedPath(path, *reason);
  // Checked before the reserve below, so an oversized file does not cause an allocation of its
  // size.
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes) {
    throw std::length_error(path.string() + " is larger than " + std::to_string(max_bytes) + " bytes");
  }
  std::string content;
  content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got == 0) return content;
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      fail("cannot read", path);
    }
    content.append(buffer, static_cast<std::size_t>(got));
    // The file may grow while it is read.
    if (content.size() > max_bytes) throw std::length_error(path.string() + " grew beyond " + std::to_string(max_bytes) + " bytes");
  }
}

bool FileStamp::operator==(const FileStamp& other) const noexcept {
  // The change time is compared too, because a rewrite can keep the size and set the modification
  // time back, but still moves the change time.
  return device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
         changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

std::optional<FileStamp> stamp_of(const fs::path& path) noexcept {
  struct stat info {};
  // Every failure counts as absent, not only a missing file.
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileStamp{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

int LockFile::open_checked(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) fail("cannot open", path);
  Fd owned(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) fail("cannot inspect", path);
  if (!S_ISREG(info.st_mode)) throw UntrustedPath(path, "not a regular file");
  // Another user's lock file could be held by them for ever.
  if (const auto reason = distrust(info, Readers::anyone)) throw UntrustedPath(path, *reason);
  owned.release();
  return fd;
}

LockFile::LockFile(fs::path path) : path_(std::move(path)), fd_(open_checked(path_)), opened_by_(::getpid()) {}

// Closing the last descriptor of the open file also drops a lock that is still held.
LockFile::~LockFile() { ::close(fd_); }

bool LockFile::lock(std::chrono::milliseconds patience) noexcept {
  // Workers forked from a process that had opened the cache would otherwise all hold the lock at once.
  if (const pid_t self = ::getpid(); self != opened_by_) {
    try {
      const int fd = open_checked(path_);
      ::close(fd_);
      fd_ = fd;
      opened_by_ = self;
    } catch (const std::exception&) {
      return false;
    }
  }
  const auto give_up = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= give_up) return false;
    ::usleep(500);
  }
}

void LockFile::unlock() noexcept { ::flock(fd_, LOCK_UN); }

}  // namespace orvane::packages::policy::rule_arbiter::detail
