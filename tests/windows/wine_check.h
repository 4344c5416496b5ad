#pragma once
// What the Windows checks share: a plugin DLL loaded as the voice client loads it, the
// host's side of the function table, a player window in a process of its own, and the
// reporting. Everything runs under Wine.

#include <cstdint>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host_table/host_functions.h"
#include "players/window_services.h"  // windows.h
#include "plugin_library.h"
#include "simulated_host.h"

static_assert(sizeof(HostFunctions) == 182 * sizeof(void*),
              "the table goes over as 182 pointer-sized entries");

namespace wine_check {

// ---------------------------------------------------------------- reporting

void fail(const std::string& what);
int failureCount();

template <typename T>
void expectEqual(const T& actual, const T& expected, const std::string& what) {
  if (actual == expected) return;
  std::ostringstream text;
  text << what << ": got [" << actual << "], expected [" << expected << "]";
  fail(text.str());
}

void expectEqual(const std::vector<std::string>& actual, const std::vector<std::string>& expected,
                 const std::string& what);

// Milliseconds on a monotonic clock.
double nowMs();

// ---------------------------------------------------------------- the player

struct Record {
  UINT message;
  std::uint32_t wParam;
  std::int32_t lParam;
};

struct PlayerLog {
  volatile LONG count;          // every message, also those beyond the capacity
  volatile LONG hanging;        // the player is not answering on purpose
  volatile LONG answerDelayMs;  // how long it takes over a volume message
  Record records[16384];
};

// The player process: a top-level "Winamp v1.x" window that records every message it gets
// in the shared log MAPPING.
int runPlayer(const char* mappingName);

// The player process, seen from the checks.
class Player {
 public:
  // By default the player takes a little time over a volume message, so that one that
  // arrived asynchronously would not be recorded yet when the talk report returns; far less
  // than the plugin's answer timeout, so that a busy machine does not make it time out.
  explicit Player(DWORD answerDelayMs = 5);
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  bool usable() const { return log != nullptr && ready != nullptr; }
  bool start();
  void stop();
  bool running() const { return process != nullptr; }
  // The player stops answering for that long; returns once it has begun to.
  bool hang(DWORD milliseconds);
  bool hanging() const { return log->hanging != 0; }
  // Waits until the player answers again; false when it does not within the time.
  bool answers(DWORD timeoutMs);

  LONG count() const { return log->count; }
  // The volume messages recorded since the given count.
  std::vector<Record> volumeMessagesSince(LONG from) const;

 private:
  std::string mappingName;
  HANDLE mapping = nullptr;
  HANDLE ready = nullptr;
  HANDLE process = nullptr;
  PlayerLog* log = nullptr;
};

// ---------------------------------------------------------------- the host's side of the table

// The stand-in host's simulated state (support/simulated_host.h), set up as a Windows client:
// servers 1 "Alpha" (own client 7) and 2 "Beta" (own client 9), a few clients and channels
// on Alpha, Windows paths.
void resetHost();
HostFunctions table();

// What the plugin asked of the host, one text each: "connection|client|channel|password|
// return code", "severity|channel|connection|message", "connection|plugin ID|command|mode|
// targets".
std::vector<std::string> movesMade();
std::vector<std::string> logLines();
std::vector<std::string> pluginCommandsSent();

// ---------------------------------------------------------------- the plugin

// The plugin DLL that Plugin loads, given by any path; false when it cannot be resolved.
bool usePlugin(const char* dll);

// A freshly loaded plugin: the state of a library that the client has just loaded.
class Plugin {
 public:
  Plugin();
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  bool loaded() const { return library.loaded(); }
  const PluginExports* operator->() const { return library.operator->(); }

 private:
  PluginLibrary library;
};

// What the plugin printed on standard output (the C runtime's, shared with the DLL) while
// the action ran; carriage returns of text mode dropped.
std::string consoleOutput(const std::function<void()>& action);

extern const char* const settingsFile;  // duckvolt.cfg in the working directory
// Replaces the settings file with these bytes, or removes it.
void writeSettings(const std::optional<std::string>& content);
std::string settingsFileBytes();

// ---------------------------------------------------------------- the checks

// The settings dialog through its controls, closed in every way.
void checkSettingsDialog(Player& player);
// Opens the settings dialog on a file of 30 and 80 and saves its image (BMP) for the docs.
int screenshotSettingsDialog(const char* imagePath);

}  // namespace wine_check
