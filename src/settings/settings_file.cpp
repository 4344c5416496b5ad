#include "settings/settings_file.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>

#include "host_table/host_functions.h"
#include "settings/durable_file.h"

void readPercents(std::istream& in, std::int32_t& lower, std::int32_t& raise) {
  int value = 0;
  if (in >> value) lower = value;
  if (in >> value) raise = value;
}

namespace {
// The raise percentage that a stored 0 stands for.
constexpr std::int32_t defaultRaisePercent = 100;
}  // namespace

void loadSettings(std::int32_t& lower, std::int32_t& raise) {
  try {
    // A missing or unreadable file changes nothing.
    std::ifstream file(settingsFileName);
    readPercents(file, lower, raise);
  } catch (...) {  // out of memory: read as far as it went, the default still applies
  }
  if (raise == 0) raise = defaultRaisePercent;
}

namespace {
#ifdef _WIN32
constexpr const char* lineEnd = "\r\n";  // what a text-mode write stores there
#else
constexpr const char* lineEnd = "\n";
#endif

// The new values are live but would be gone at the next start: the user hears of it.
void reportSaveFailure(const std::error_code& failure) {
  std::string message;
  try {
    message = std::string("Could not save ") + settingsFileName + ": " + failure.message();
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
      message.pop_back();
  } catch (...) {
    message.clear();
  }
  char outOfMemory[64];
  if (message.empty())
    std::snprintf(outOfMemory, sizeof outOfMemory, "Could not save %s: not enough memory",
                  settingsFileName);
  hostFunctions().logMessage(message.empty() ? outOfMemory : message.c_str(), logSeverityError,
                             pluginLogChannel, 0);
}
}  // namespace

void saveSettings(std::int32_t lower, std::int32_t raise) {
  std::error_code failure;
  try {
    const std::string content = std::to_string(lower) + lineEnd + std::to_string(raise) + lineEnd;
    failure = replaceFileContent(settingsFileName, content);
  } catch (...) {
    failure = std::make_error_code(std::errc::not_enough_memory);
  }
  if (failure) reportSaveFailure(failure);
}
