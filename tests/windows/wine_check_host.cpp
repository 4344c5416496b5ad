// The voice client as the plugin meets it on Windows, run under Wine: loads the plugin DLL
// with LoadLibraryW, resolves the twenty exports by their plain names, hands over a 182-entry
// table by value and drives the plugin, while a second process of this program plays the
// player: a top-level window of class "Winamp v1.x" whose window procedure records every
// message it gets in shared memory.
//
//   wine_check_host.exe PLUGIN.DLL        the checks; exit status 0 when all hold
//   wine_check_host.exe player MAPPING    the player process (started by the checks)
//   wine_check_host.exe screenshot PLUGIN.DLL IMAGE.BMP
//                                         the settings dialog's image, for the docs

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "players/window_services.h"
#include "plugin/identity.h"
#include "talk_sequences.h"
#include "wine_check.h"

namespace wine_check {
namespace {

const std::string startUpText =
    "PLUGIN: init\n"
    "PLUGIN: Client API Version: 26, Plugin API Version: " +
    std::to_string(pluginApiVersion) +
    "\n"
    "PLUGIN: App path: C:\\Voice\n"
    "Resources path: C:\\Voice\\resources\n"
    "Config path: C:\\users\\player\\AppData\\Roaming\\Voice\n"
    "Plugin path: C:\\users\\player\\AppData\\Roaming\\Voice\\plugins\n";

void checkIdentityAndLifecycle() {
  Plugin plugin;
  if (!plugin.loaded()) return;
  expectEqual(std::string(plugin->name()), std::string(pluginName), "name");
  expectEqual(std::string(plugin->version()), std::string(pluginVersion), "version");
  expectEqual(plugin->apiVersion(), pluginApiVersion, "API version");
  expectEqual(std::string(plugin->author()), std::string(pluginAuthor), "author");
  expectEqual(std::string(plugin->description()), std::string(pluginDescription), "description");
  expectEqual(std::string(plugin->commandKeyword()), std::string("duckvolt"), "keyword");
  expectEqual(std::string(plugin->infoTitle()), std::string("Duckvolt plugin info"), "title");
  expectEqual(plugin->requestAutoload(), 0, "requestAutoload");

  resetHost();
  writeSettings(std::nullopt);
  plugin->setFunctionPointers(table());
  int status = -1;
  expectEqual(consoleOutput([&] { status = plugin->init(); }), startUpText, "start-up console");
  expectEqual(status, 0, "init result");

  int offers = -1;
  expectEqual(consoleOutput([&] { offers = plugin->offersConfigure(); }),
              std::string("PLUGIN: offersConfigure\n"), "offersConfigure console");
  expectEqual(offers, 2, "offersConfigure result");

  expectEqual(consoleOutput([&] { plugin->registerPluginID("duckvolt-7"); }),
              std::string("PLUGIN: registerPluginID: duckvolt-7\n"), "registerPluginID console");
  expectEqual(consoleOutput([&] { plugin->shutdown(); }), std::string("PLUGIN: shutdown\n"),
              "shutdown console");
  plugin->freeMemory(nullptr);
}

using talk_sequences::Report;

struct Sequence {
  const char* name;
  std::optional<std::string> settings;  // duckvolt.cfg at start-up, byte for byte
  std::vector<Report> reports;
  std::set<std::string> failing = {};
};

const char* const lf = "20\n80\n";
const char* const crlf = "20\r\n80\r\n";

// Every sequence of the talk-tracking rules, with settings files in either line end, then
// those that only the settings file changes.
std::vector<Sequence> allSequences() {
  using talk_sequences::lower;
  using talk_sequences::raise;
  std::vector<Sequence> all;
  bool windowsLineEnds = false;
  for (const talk_sequences::Sequence& rules : talk_sequences::sequences) {
    all.push_back({rules.name, windowsLineEnds ? crlf : lf, rules.reports, rules.failing});
    windowsLineEnds = !windowsLineEnds;
  }
  all.push_back({"NoSettingsFile", std::nullopt, {{1, 20, 1, 0u}, {1, 20, 0, 254u}}});
  all.push_back({"FortyAndSixty", "40\r\n60\r\n", {{1, 20, 1, 102u}, {1, 20, 0, 153u}}});
  all.push_back({"HandEditedValuesBeyondTheRange",
                 "150\r\n-10\r\n",
                 {{1, 20, 1, 382u}, {1, 20, 0, 0xFFFFFFE7u}}});
  all.push_back({"NumbersOnOneLine", " 20 \t 80", {{1, 20, 1, lower}, {1, 20, 0, raise}}});
  all.push_back(
      {"StoredRaiseOfZeroMeansFull", "20\r\n0\r\n", {{1, 20, 1, lower}, {1, 20, 0, 254u}}});
  return all;
}

// A fresh simulated host and settings file, and the plugin given its table and started.
bool startPlugin(Plugin& plugin, const std::optional<std::string>& settings) {
  resetHost();
  writeSettings(settings);
  if (!plugin.loaded()) return false;
  plugin->setFunctionPointers(table());
  consoleOutput([&] { plugin->init(); });
  return true;
}

void playSequence(Player& player, const Sequence& sequence) {
  const std::string where = std::string("talk sequence \"") + sequence.name + "\"";
  Plugin plugin;
  if (!startPlugin(plugin, sequence.settings)) return;
  simhost::state.failing = sequence.failing;

  int step = 0;
  for (const Report& report : sequence.reports) {
    const std::string at = where + ", report " + std::to_string(++step);
    if (report.playerRunning) {
      if (!player.start()) return;
    } else {
      player.stop();
    }
    const LONG before = player.count();
    plugin->onTalkStatusChangeEvent(report.connection, report.status, report.whisper,
                                    report.client);
    // Read at once: SendMessageW returns only after the player has handled the message.
    const std::vector<Record> sent = player.volumeMessagesSince(before);
    if (!report.sent) {
      expectEqual(sent.size(), std::size_t{0}, at + ": volume messages");
      continue;
    }
    if (sent.size() != 1) {
      expectEqual(sent.size(), std::size_t{1}, at + ": volume messages");
      continue;
    }
    expectEqual(sent[0].wParam, *report.sent, at + ": volume (wParam)");
    expectEqual(sent[0].lParam, static_cast<std::int32_t>(setVolumeRequest), at + ": lParam");
  }
  consoleOutput([&] { plugin->shutdown(); });
  player.start();  // the next sequence begins with a player
}

// Chat commands and info requests reach the host through the table.
void checkCommandsAndInfo() {
  Plugin plugin;
  if (!startPlugin(plugin, std::nullopt)) return;

  int result = -1;
  expectEqual(consoleOutput([&] { result = plugin->processCommand(1, "join 3  old secret"); }),
              std::string("PLUGIN: process command: 'join 3  old secret'\n"), "join console");
  expectEqual(result, 0, "join result");
  expectEqual(movesMade(), std::vector<std::string>{"1|7|3|secret|duckvolt-join"}, "join move");

  simhost::state.failing = {"requestClientMove"};
  consoleOutput([&] { plugin->processCommand(2, "join -1"); });
  simhost::state.failing.clear();
  expectEqual(movesMade().size() == 2 ? movesMade()[1] : std::string(),
              std::string("2|9|18446744073709551615||duckvolt-join"), "join -1 move");
  expectEqual(logLines(), std::vector<std::string>{"4|Plugin|2|Error requesting client move"},
              "refused move log");

  expectEqual(consoleOutput([&] { result = plugin->processCommand(1, "command hello world"); }),
              std::string("PLUGIN: process command: 'command hello world'\n"
                          "PLUGIN: Failed to send plugin command, was not registered.\n"),
              "command before registration console");
  consoleOutput([&] { plugin->registerPluginID("duckvolt-7"); });
  expectEqual(consoleOutput([&] { result = plugin->processCommand(1, "command hello world"); }),
              std::string("PLUGIN: process command: 'command hello world'\n"
                          "PLUGIN: Sending plugin command to current channel: hello\n"),
              "command console");
  expectEqual(pluginCommandsSent(), std::vector<std::string>{"1|duckvolt-7|hello|0|none"},
              "plugin command");

  simhost::state.current = 1;
  consoleOutput([&] {
    plugin->processCommand(2, "serverinfo extra");
    plugin->processCommand(1, "channelinfo");
    plugin->processCommand(1, "join");
  });
  expectEqual(simhost::state.tabLines,
              std::vector<std::string>{"Server Connect Info: alpha.example.org:9987",
                                       "Channel Connect Info: Lobby/Quiet corner",
                                       "Missing channel ID parameter."},
              "chat tab lines");
  consoleOutput([&] { result = plugin->processCommand(1, "JOIN 3"); });
  expectEqual(result, 1, "sub-command in upper case");
  consoleOutput([&] { result = plugin->processCommand(1, ""); });
  expectEqual(result, 1, "empty command");
  expectEqual(simhost::state.moves.size(), std::size_t{2}, "moves after the unrecognised commands");

  const struct {
    std::uint64_t id;
    int type;
    const char* text;
  } items[] = {{0, 0, "The nickname is \"Alpha\""},
               {3, 1, "The nickname is \"Lobby\""},
               {0x10000 + 20, 2, "The nickname is \"Zoe \"the voice\"\""}};
  for (const auto& item : items) {
    char* data = nullptr;
    plugin->infoData(1, item.id, item.type, &data);
    const std::string what = "info text for type " + std::to_string(item.type);
    if (data == nullptr) {
      fail(what + ": none");
      continue;
    }
    expectEqual(std::string(data), std::string(item.text), what);
    plugin->freeMemory(data);
  }
  char untouched = 0;
  char* data = &untouched;
  expectEqual(consoleOutput([&] { plugin->infoData(1, 0, 3, &data); }),
              std::string("Invalid item type: 3\n"), "invalid item type console");
  if (data != &untouched) fail("an invalid item type wrote the out parameter");
  expectEqual(simhost::state.outstandingTexts.size(), std::size_t{0}, "host texts not handed back");
  expectEqual(simhost::state.freedTexts, 3, "host texts handed back");

  expectEqual(consoleOutput([&] { plugin->pluginEvent(0x0105, "switched"); }),
              std::string("PLUGIN: pluginEvent data = 261\nMessage: switched\n"
                          "Type = 1, subtype = 5\nSpeaker on\n"),
              "plugin event console");
  expectEqual(consoleOutput([&] { plugin->pluginEvent(0x8001, nullptr); }),
              std::string("PLUGIN: pluginEvent data = 32769\nType = -128, subtype = 1\n"),
              "plugin event with a negative type");
  simhost::state.current = 2;
  expectEqual(consoleOutput([&] { plugin->currentServerConnectionChanged(1); }),
              std::string("PLUGIN: currentServerConnectionChanged 1 (2)\n"),
              "current connection change console");
  consoleOutput([&] { plugin->shutdown(); });
}

// A player that stops answering for 3 s: every report during the hang returns within a
// bound far below it, the count goes on, and once the player answers again the next report
// gives it the current volume.
void checkHungPlayer(Player& player) {
  Plugin plugin;
  if (!player.start() || !startPlugin(plugin, "20\r\n80\r\n")) return;

  constexpr DWORD hangMs = 3000;
  constexpr double boundMs = 1000;  // the plugin waits 100 ms; generous for a busy machine
  if (!player.hang(hangMs)) {
    fail("the player does not begin to hang");
    return;
  }
  // Two others start, one stops: the count goes 1, 2, 1 while nothing reaches the player.
  const struct {
    ClientId client;
    int status;
  } during[] = {{20, 1}, {21, 1}, {20, 0}};
  for (const auto& report : during) {
    const double began = nowMs();
    plugin->onTalkStatusChangeEvent(1, report.status, 0, report.client);
    const double tookMs = nowMs() - began;
    if (tookMs > boundMs)
      fail("a talk report waited " + std::to_string(tookMs) + " ms on a player that hangs");
  }
  if (!player.answers(hangMs + 10000)) {
    fail("the player does not answer again after its hang");
    return;
  }
  // The last one stops: count 0, the raise volume, taken by the player before the report ends.
  const LONG before = player.count();
  plugin->onTalkStatusChangeEvent(1, 0, 0, 21);
  const std::vector<Record> sent = player.volumeMessagesSince(before);
  if (sent.empty())
    fail("after the hang the next report sent nothing");
  else
    expectEqual(sent.back().wParam, talk_sequences::raise, "the volume after the hang");
  consoleOutput([&] { plugin->shutdown(); });
}

// Shut-down while somebody talks gives the player the raise volume once, before the line;
// while nobody talks it sends nothing.
void checkShutDownRaises(Player& player) {
  const struct {
    const char* name;
    std::vector<std::pair<ClientId, int>> reports;
    std::size_t sent;
  } cases[] = {{"while somebody talks", {{20, 1}}, 1},
               {"while nobody talks", {{20, 1}, {20, 0}}, 0}};
  for (const auto& c : cases) {
    const std::string where = std::string("shut-down ") + c.name;
    Plugin plugin;
    if (!player.start() || !startPlugin(plugin, "20\r\n80\r\n")) return;
    for (const auto& [client, status] : c.reports)
      plugin->onTalkStatusChangeEvent(1, status, 0, client);
    const LONG before = player.count();
    expectEqual(consoleOutput([&] { plugin->shutdown(); }), std::string("PLUGIN: shutdown\n"),
                where + ": console");
    const std::vector<Record> sent = player.volumeMessagesSince(before);
    expectEqual(sent.size(), c.sent, where + ": volume messages");
    if (!sent.empty()) expectEqual(sent[0].wParam, talk_sequences::raise, where + ": volume");
  }
}

int runChecks() {
  Player player;
  if (!player.usable()) {
    std::fprintf(stderr, "FAIL: no shared memory for the player log\n");
    return 1;
  }
  if (!player.start()) return 1;

  checkIdentityAndLifecycle();
  const std::vector<Sequence> sequences = allSequences();
  for (const Sequence& sequence : sequences) playSequence(player, sequence);
  checkCommandsAndInfo();
  checkHungPlayer(player);
  checkShutDownRaises(player);
  checkSettingsDialog(player);
  player.stop();

  std::remove(settingsFile);
  if (failureCount() != 0) {
    std::fprintf(stderr, "%d check(s) failed\n", failureCount());
    return 1;
  }
  std::printf(
      "all checks passed: identity, start-up, %u talk sequences, commands and info, "
      "a player that hangs, shut-down while talking, the settings dialog\n",
      static_cast<unsigned>(sequences.size()));
  return 0;
}

}  // namespace
}  // namespace wine_check

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "player") == 0) return wine_check::runPlayer(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "screenshot") == 0 && wine_check::usePlugin(argv[2]))
    return wine_check::screenshotSettingsDialog(argv[3]);
  if (argc != 2 || !wine_check::usePlugin(argv[1])) {
    std::fprintf(stderr,
                 "usage: %s PLUGIN.DLL | player MAPPING | screenshot PLUGIN.DLL IMAGE.BMP\n",
                 argv[0]);
    return 2;
  }
  return wine_check::runChecks();
}
