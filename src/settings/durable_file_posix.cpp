#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "settings/durable_file.h"

namespace {
// Names already taken (another save's file, or one a crash left) are skipped this many times
// before the directory counts as taking no new file.
constexpr int temporaryNameAttempts = 100;

std::error_code lastError() { return {errno, std::generic_category()}; }

// The file that a name stands for: the end of a chain of symbolic links, else the name.
std::string resolvedPath(const char* path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    char target[PATH_MAX];
    const ssize_t length = readlink(current.c_str(), target, sizeof target - 1);
    if (length < 0) break;
    target[length] = '\0';
    const std::size_t slash = current.rfind('/');
    current = target[0] == '/' || slash == std::string::npos
                  ? std::string(target)
                  : current.substr(0, slash + 1) + target;
  }
  return current;
}

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool writeAll(int file, std::string_view content) {
  while (!content.empty()) {
    const ssize_t written = write(file, content.data(), content.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Flushes and closes; the first failure's reason, or none.
std::error_code syncAndClose(int file, bool written) {
  std::error_code error;
  if (!written || fsync(file) != 0) error = lastError();
  if (close(file) != 0 && !error) error = lastError();
  return error;
}

// The new content over the old one, then cut to its length: a failed write leaves no empty
// file.
std::error_code writeInPlace(const std::string& path, std::string_view content) {
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (file < 0) return lastError();
  const bool written =
      writeAll(file, content) && ftruncate(file, static_cast<off_t>(content.size())) == 0;
  return syncAndClose(file, written);
}

// Random letters for a temporary file's name; where the kernel has no random bytes to give at
// once, the clock and the process make them unlikely to repeat, and O_EXCL still holds.
std::string randomSuffix() {
  static std::uint64_t calls;
  std::uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    bits = (static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
            static_cast<std::uint64_t>(now.tv_nsec)) ^
           (static_cast<std::uint64_t>(getpid()) << 40) ^ (++calls * 0x9E3779B97F4A7C15u);
  }
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix;
  for (int i = 0; i < 10; ++i, bits /= sizeof letters - 1)
    suffix += letters[bits % (sizeof letters - 1)];
  return suffix;
}

// A new file of this save's own beside `target`: two clients saving at once (or a file left
// by one that crashed) never share it. -1 with errno when none can be made.
int createTemporary(const std::string& target, std::string& temporary) {
  for (int attempt = 0; attempt < temporaryNameAttempts; ++attempt) {
    temporary = target + ".tmp-" + randomSuffix();
    const int file =
        open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (file >= 0 || errno != EEXIST) return file;
  }
  return -1;
}

// The rename itself is on the disk only once the directory is; a file system that cannot
// sync a directory is no reason to call the save failed.
void syncDirectory(const std::string& path) {
  const int directory = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return;
  (void)fsync(directory);
  close(directory);
}
}  // namespace

std::error_code replaceFileContent(const char* path, std::string_view content) {
  const std::string target = resolvedPath(path);
  struct stat old {};
  const bool exists = stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);

  std::string temporary;
  const int file = createTemporary(target, temporary);
  if (file < 0) return writeInPlace(target, content);
  if (exists) {
    (void)fchmod(file, old.st_mode & 07777);
    if (old.st_uid != geteuid() || old.st_gid != getegid())
      (void)fchown(file, old.st_uid, old.st_gid);  // only root may, and then should
  }
  if (const std::error_code error = syncAndClose(file, writeAll(file, content))) {
    unlink(temporary.c_str());  // a full disk, say: the old file stays as it was
    return error;
  }
  if (rename(temporary.c_str(), target.c_str()) != 0) {
    unlink(temporary.c_str());
    return writeInPlace(target, content);
  }
  syncDirectory(directoryOf(target));
  return {};
}
