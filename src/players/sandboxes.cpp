/*
 * Finds the running Flatpak sandbox instances and maps the process numbers seen inside each
 * sandbox to those on the host, all from files under /proc and the user's runtime directory.
 * runningSandboxes walks each instance folder, checks that the process named in its bwrapinfo.json
 * is still that instance's first process, reads the instance's identity, then collects that
 * process and its descendants. For each one it records the innermost NSpid entry next to the host
 * number. instancesWithProcess then filters that list, and sandboxOfProcess reads a single
 * process's identity through its root directory.
 */
#include "players/sandboxes.h"

#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {
// A sandbox that holds more is read this far: enough for any player.
constexpr std::size_t maxProcessesPerSandbox = 4096;
// Flatpak's files are a few hundred bytes; anything longer is not one of them.
constexpr std::size_t maxFileSize = 64 * 1024;

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

std::optional<pid_t> pidIn(std::string_view digits) {
  // Ten digits bound the value below the range of long long, so the loop cannot overflow.
  // Out-of-range values such as 9999999999 are caught by the INT_MAX check below.
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  long long value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value <= 0 || value > INT_MAX) return std::nullopt;
  return static_cast<pid_t>(value);
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text;
  char buffer[4096];
  // A read that hits end of file fails but still leaves its partial chunk in gcount, so the last
  // bytes are appended before the loop ends.
  while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(file.gcount()));
    // Files past the bound are rejected whole instead of being cut short.
    if (text.size() > maxFileSize) return std::nullopt;
  }
  return text;
}

std::string runtimeDirectory() {
  const char* directory = std::getenv("XDG_RUNTIME_DIR");
  // Only an absolute path is accepted; otherwise the usual per-user directory under /run/user is
  // used.
  if (directory != nullptr && *directory == '/') return directory;
  return "/run/user/" + std::to_string(getuid());
}

// The process and its descendants (every thread's children), at most the bound.
std::vector<pid_t> processTree(pid_t first) {
  std::vector<pid_t> found{first};
  // Breadth-first over a vector that grows while it is walked. Indexing is used instead of
  // iterators because push_back may reallocate.
  for (std::size_t next = 0; next < found.size() && found.size() < maxProcessesPerSandbox; ++next) {
    const std::string tasks = "/proc/" + std::to_string(found[next]) + "/task";
    DIR* directory = opendir(tasks.c_str());
    if (directory == nullptr) continue;  // gone meanwhile
    while (const dirent* task = readdir(directory)) {
      if (task->d_name[0] == '.') continue;
      std::ifstream children(tasks + "/" + task->d_name + "/children");
      std::string child;
      // Each children file holds space-separated numbers. Anything that is not a positive number
      // is skipped.
      while (children >> child && found.size() < maxProcessesPerSandbox)
        if (const auto pid = pidIn(child)) found.push_back(*pid);
    }
    closedir(directory);
  }
  return found;
}
// The number after "KEY": in a bwrapinfo.json.
std::optional<unsigned long long> bwrapNumber(std::string_view text, std::string_view key) {
  const std::size_t at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  // The key must be followed by optional spaces and a colon, then the digits.
  text = trimmed(text.substr(at + key.size()));
  if (text.empty() || text.front() != ':') return std::nullopt;
  text = trimmed(text.substr(1));
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  // At most 19 digits always fits in unsigned long long, so strtoull cannot overflow.
  if (digits == 0 || digits > 19) return std::nullopt;
  return std::strtoull(std::string(text.substr(0, digits)).c_str(), nullptr, 10);
}

// Whether the process is the one the instance started: a stale instance's first process may
// have ended (a zombie, or gone) and its number been given to another.
bool isFirstProcessOf(pid_t process, std::string_view bwrapInfo) {
  const std::string proc = "/proc/" + std::to_string(process);
  const auto status = readFile(proc + "/status");
  if (!status || status->find("\nState:\tZ") != std::string::npos) return false;
  const auto expected = bwrapNumber(bwrapInfo, "\"pid-namespace\"");
  // With no namespace recorded, a live non-zombie process is accepted on its number alone.
  if (!expected) return true;
  char link[64] = {};
  // readlink writes no terminator, so the length it returns bounds the comparison with "pid:[N]".
  const ssize_t length = readlink((proc + "/ns/pid").c_str(), link, sizeof link - 1);
  return length > 0 && std::string_view(link, static_cast<std::size_t>(length)) ==
                           "pid:[" + std::to_string(*expected) + "]";
}
}  // namespace

std::optional<SandboxId> parseFlatpakInfo(std::string_view text) {
  SandboxId id;
  std::string_view section;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    // A last line without a newline takes the rest of the text, which ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = trimmed(line.substr(0, equals));
    const std::string_view value = trimmed(line.substr(equals + 1));
    // A repeated key in its section replaces the earlier value.
    if (section == "Application" && key == "name") id.app = value;
    if (section == "Instance" && key == "instance-id") id.instance = value;
  }
  // Both the app and the instance are required; a file missing either is not treated as an
  // instance.
  if (id.app.empty() || id.instance.empty()) return std::nullopt;
  return id;
}

std::optional<pid_t> parseBwrapChildPid(std::string_view text) {
  const auto pid = bwrapNumber(text, "\"child-pid\"");
  // Zero, and numbers that do not fit pid_t, are rejected.
  if (!pid || *pid == 0 || *pid > INT_MAX) return std::nullopt;
  return static_cast<pid_t>(*pid);
}

std::optional<pid_t> parseInnermostPid(std::string_view status) {
  const std::string_view key = "\nNSpid:";
  const std::size_t at = status.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view line = status.substr(at + key.size());
  line = line.substr(0, line.find('\n'));
  std::optional<pid_t> innermost;
  std::istringstream fields{std::string(line)};
  std::string field;
  // NSpid lists the process's number in each namespace, outermost first, so the last field is the
  // innermost. For "NSpid:\t4321\t2" the result is 2. A single bad field rejects the whole line.
  while (fields >> field) {
    innermost = pidIn(field);
    if (!innermost) return std::nullopt;
  }
  return innermost;
}

std::optional<SandboxId> sandboxOfProcess(pid_t process) {
  const auto info = readFile("/proc/" + std::to_string(process) + "/root/.flatpak-info");
  return info ? parseFlatpakInfo(*info) : std::nullopt;
}

std::vector<SandboxInstance> runningSandboxes() {
  std::vector<SandboxInstance> running;
  const std::string instances = runtimeDirectory() + "/.flatpak";
  DIR* directory = opendir(instances.c_str());
  if (directory == nullptr) return running;
  while (const dirent* entry = readdir(directory)) {
    if (entry->d_name[0] == '.') continue;
    const std::string folder = instances + "/" + entry->d_name;
    const auto bwrapInfo = readFile(folder + "/bwrapinfo.json");
    const auto first = bwrapInfo ? parseBwrapChildPid(*bwrapInfo) : std::nullopt;
    if (!first || !isFirstProcessOf(*first, *bwrapInfo)) continue;
    auto info = readFile(folder + "/info");
    // When the folder has no info file, the identity is read through the first process's root
    // instead.
    if (!info) info = readFile("/proc/" + std::to_string(*first) + "/root/.flatpak-info");
    auto id = info ? parseFlatpakInfo(*info) : std::nullopt;
    // The folder's name must be the instance id its info names, or the folder is skipped.
    if (!id || id->instance != entry->d_name) continue;
    SandboxInstance instance{std::move(*id), {}};
    for (const pid_t process : processTree(*first)) {
      const auto status = readFile("/proc/" + std::to_string(process) + "/status");
      // Keyed by the number inside the sandbox; the value is the host number.
      if (const auto inside = status ? parseInnermostPid(*status) : std::nullopt)
        instance.hostProcessOf.emplace(*inside, process);
    }
    running.push_back(std::move(instance));
  }
  closedir(directory);
  return running;
}

std::vector<std::string> instancesWithProcess(const std::vector<SandboxInstance>& running,
                                              pid_t inside, std::string_view app,
                                              std::string_view instance) {
  std::vector<std::string> instances;
  for (const SandboxInstance& candidate : running)
    if (candidate.hostProcessOf.count(inside) != 0 && (app.empty() || candidate.id.app == app) &&
        (instance.empty() || candidate.id.instance == instance))
      instances.push_back(candidate.id.instance);
  return instances;
}
