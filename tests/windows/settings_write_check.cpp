// The write path of duckvolt.cfg on Windows, which the settings dialog reaches, called
// directly on the core: each line ends in carriage return and line feed; a save replaces a
// longer file, leaves nothing else beside it, and reads back; a directory or another client's
// file named like a temporary file is not in its way; a save that cannot be done is reported
// once in the host's log, with the system's reason.

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host_table/host_functions.h"
#include "settings/settings_file.h"

namespace {
int failures;
std::vector<std::string> hostLog;

HostStatus logMessage(const char* message, int severity, const char* channel,
                      ConnectionId connection) {
  hostLog.push_back(std::to_string(severity) + "|" + channel + "|" + std::to_string(connection) +
                    "|" + message);
  return 0;
}

void expect(bool holds, const std::string& what) {
  if (holds) return;
  ++failures;
  std::fprintf(stderr, "FAIL: %s\n", what.c_str());
}

std::string fileBytes() {
  std::ifstream file(settingsFileName, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Files in the working directory whose names begin with the settings file's.
int settingsLikeFiles() {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((std::string(settingsFileName) + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  int count = 0;
  do ++count;
  while (FindNextFileA(search, &found));
  FindClose(search);
  return count;
}

void expectSaved(std::int32_t lower, std::int32_t raise, const std::string& expected) {
  saveSettings(lower, raise);
  if (settingsLikeFiles() != 1) {
    ++failures;
    std::fprintf(stderr, "FAIL: saving left %d files named duckvolt.cfg*\n", settingsLikeFiles());
  }
  const std::string saved = fileBytes();
  if (saved == expected) return;
  ++failures;
  std::string shown;
  for (char c : saved)
    shown += c == '\r' ? std::string("\\r") : c == '\n' ? "\\n" : std::string(1, c);
  std::fprintf(stderr, "FAIL: saving %d and %d wrote \"%s\"\n", lower, raise, shown.c_str());
}
}  // namespace

int main() {
  HostFunctions host{};
  host.logMessage = logMessage;
  copyHostFunctions(host);
  std::remove(settingsFileName);
  expectSaved(150, -10, "150\r\n-10\r\n");
  expectSaved(25, 75, "25\r\n75\r\n");

  std::int32_t lower = 0;
  std::int32_t raise = 0;
  loadSettings(lower, raise);
  if (lower != 25 || raise != 75) {
    ++failures;
    std::fprintf(stderr, "FAIL: read back %d and %d, expected 25 and 75\n", lower, raise);
  }

  // A directory named like a temporary file is not in the way.
  const std::string temporary = std::string(settingsFileName) + ".tmp";
  CreateDirectoryA(temporary.c_str(), nullptr);
  saveSettings(40, 60);
  expect(fileBytes() == "40\r\n60\r\n", "saving beside a directory named like a temporary file");
  RemoveDirectoryA(temporary.c_str());

  // Another client half-way through its save, its temporary file of that name: left as it is.
  std::ofstream(temporary, std::ios::binary) << "10\r\n";
  saveSettings(45, 65);
  expect(fileBytes() == "45\r\n65\r\n", "saving beside another client's temporary file");
  std::ifstream others(temporary, std::ios::binary);
  expect(std::string(std::istreambuf_iterator<char>(others), std::istreambuf_iterator<char>()) ==
             "10\r\n",
         "another client's temporary file left as it was");
  others.close();
  std::remove(temporary.c_str());
  expect(settingsLikeFiles() == 1, "nothing but duckvolt.cfg left beside it");

  // Nothing works: a directory stands where the file goes.
  std::remove(settingsFileName);
  CreateDirectoryA(settingsFileName, nullptr);
  saveSettings(45, 65);
  RemoveDirectoryA(settingsFileName);
  expect(hostLog.size() == 1,
         "one log entry for a save that failed, got " + std::to_string(hostLog.size()));
  const std::string prefix = "1|Plugin|0|Could not save duckvolt.cfg: ";
  if (!hostLog.empty()) {
    const std::string& entry = hostLog.front();
    const char last = entry.empty() ? '\0' : entry.back();
    expect(entry.rfind(prefix, 0) == 0 && entry.size() > prefix.size() && last != '\n' &&
               last != '\r' && last != '.',
           "the failure's log entry: [" + entry + "]");
    std::printf("a failed save is logged as: %s\n", entry.c_str());
  }
  if (failures != 0) return 1;
  std::printf("saved settings end their lines with CR LF, replace the old file, read back\n");
  return 0;
}
