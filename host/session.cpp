/*
 * Plays scenario steps against a plugin reached through PluginExports, while simhost::state
 * answers the plugin's host calls, and prints a transcript of both on stdout. play reads lines
 * from a stream and playAtPrompt reads them with readline. Both split each line into words and
 * pass them to execute, which finds the step by name in the steps table and calls its member
 * function. Steps that talk to the plugin call start first, so the plugin gets the host's function
 * table and init once before its first use; shutdownNow and finish end it. Player and sound-stream
 * steps watch the desktop through playerView, polling against deadlines of about 10 s.
 */
#include "session.h"

#include <editline/readline.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "bus_faults.h"
#include "dialog_driver.h"
#include "host_traps.h"
#include "players/monotonic_clock.h"
#include "players/mpris_protocol.h"
#include "scenario_line.h"
#include "settings/settings_file.h"
#include "simulated_host.h"

namespace {
// Held as a std::string so step names can be appended to it and its size used to strip it from bus
// names again.
const std::string mprisPrefix = mprisNamePrefix;

// Both the plugin and the host print through the C library's stdout, so one flush around
// every call keeps the transcript in true order even when stdout is a pipe.
void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// "key value" pairs after the leading words of a line.
const std::string& valueOf(const Session::Words& words, const char* key, std::size_t from = 2) {
  // Scans from index from in steps of two, so a key can only match in a key position, and a key in
  // the last word, with no value after it, does not count. Example: in "server 1 name Alpha host h
  // port 9987 me 7" the scan starts at words[2] = "name". Steps with two leading IDs pass from =
  // 3.
  for (std::size_t i = from; i + 1 < words.size(); i += 2)
    if (words[i] == key) return words[i + 1];
  // The message shows the key with its placeholder in capitals, e.g. server: missing "port PORT".
  throw ScenarioError(words[0] + ": missing \"" + key + " " + [&] {
    std::string upper = key;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    return upper;
  }() + "\"");
}

std::string serverHint(ConnectionId connection) {
  return "; declare it first, e.g. \"server " + std::to_string(connection) +
         " name Alpha host alpha.example.org port 9987 me 7\"";
}

std::string displayLine(const Session::Words& words) {
  std::string line = ">";
  for (const std::string& word : words) {
    // A word is written bare only when it is non-empty and holds no blank, quote or backslash. An
    // empty word is written as "" so that it stays visible in the transcript.
    const bool plain = !word.empty() && word.find_first_of(" \t\n\r\"\\") == std::string::npos;
    if (plain) {
      line += ' ' + word;
      continue;
    }
    line += " \"";
    // These are the escapes that helpText describes for scenario lines, so the transcript shows a
    // word in the same form a scenario would write it.
    for (char c : word) {
      switch (c) {
        case '\n': line += "\\n"; break;
        case '\t': line += "\\t"; break;
        case '\r': line += "\\r"; break;
        case '"': line += "\\\""; break;
        case '\\': line += "\\\\"; break;
        default: line += c;
      }
    }
    line += '"';
  }
  return line;
}
}  // namespace

// One step of the language: what --help says of it, and what plays it.
struct Session::Step {
  const char* group;
  const char* name;
  const char* arguments;
  // Checked by execute as a minimum. Example: server needs 9 words: CONNECTION plus the four key
  // and value pairs.
  std::size_t required;  // words after the name, at the least
  const char* meaning;
  // Called through this->* by execute with all the words of the line, the step name included at
  // index 0.
  void (Session::*play)(const Words&);
};

// clang-format off
const std::vector<Session::Step>& Session::steps() {
  // Built once, on the first call. The order of entries is the order of the help text, and
  // helpText starts a new group heading whenever the group changes, so steps of one group must
  // stay next to each other.
  static const std::vector<Step> all = {
    {"Servers and clients", "server", "CONNECTION name NAME host HOST port PORT me CLIENT", 9,
     "declares a server connection: its name, address and your own client ID on it",
     &Session::server},
    {"Servers and clients", "channel", "CONNECTION CHANNEL name NAME path PATH", 6,
     "declares a channel on a connection: its name and connect path", &Session::channel},
    {"Servers and clients", "client", "CONNECTION CLIENT nick NICKNAME channel CHANNEL", 6,
     "declares another client: its nickname and the channel it is in", &Session::client},
    {"Servers and clients", "current", "CONNECTION", 1,
     "makes CONNECTION the host's current server tab, without telling the plugin",
     &Session::current},
    {"Servers and clients", "switch", "CONNECTION", 1,
     "switches the current server tab to CONNECTION and tells the plugin", &Session::switchTab},
    {"Servers and clients", "api", "VERSION", 1,
     "the client API version the host reports to the plugin (26 unless set)", &Session::api},
    {"Servers and clients", "paths", "APP RESOURCES CONFIG PLUGIN", 4,
     "the four paths the host reports at start-up", &Session::paths},
    {"Servers and clients", "init", "", 0,
     "starts the plugin now (else the first step that needs it does)", &Session::init},
    {"Servers and clients", "shutdown", "", 0,
     "shuts the plugin down now, as unticking it does (a later step that needs it starts it "
     "again)", &Session::shutdownNow},
    {"Servers and clients", "pluginid", "TEXT", 1,
     "the host registers TEXT as the plugin's ID", &Session::pluginId},
    {"Talk", "talk", "CONNECTION CLIENT start|stop|STATUS [whisper]", 3,
     "CLIENT starts or stops talking on CONNECTION (STATUS: any other number); shows every "
     "player's volume after the report", &Session::talk},
    {"Talk", "burst", "CONNECTION CLIENT start|stop|STATUS [CONNECTION CLIENT ...]...", 6,
     "several talk reports back to back, nothing between them, as the client delivers a burst "
     "of them; shows every player's volume after the last", &Session::burst},
    {"The dialog", "configure", "[ACTION...]", 0,
     "opens the settings dialog and plays the actions on it: lower-slider N, raise-slider N, "
     "lower-spin TEXT, raise-spin TEXT (typed), then one of ok, cancel, escape, close, quit; "
     "shows duckvolt.cfg after (without actions the dialog waits for you, on a display)",
     &Session::configure},
    {"Chat and info", "command", "CONNECTION TEXT", 2,
     "you type /duckvolt TEXT in the chat of CONNECTION (quote TEXT with blanks)",
     &Session::command},
    {"Chat and info", "info", "CONNECTION server|channel|client|TYPE ID", 3,
     "the host asks for the info panel text of an item", &Session::info},
    {"Chat and info", "event", "DATA [MESSAGE]", 1,
     "a plugin event: DATA holds the type in its high byte and the subtype in its low one",
     &Session::event},
    {"Faults", "fail", "FUNCTION[@CONNECTION]", 1,
     "a host function reports failure from now on (on one connection only with @), e.g. "
     "fail getClientID@2", &Session::fail},
    {"Faults", "heal", "FUNCTION[@CONNECTION]", 1, "undoes fail", &Session::heal},
    {"Faults", "file", "NAME CONTENT", 2,
     "writes a file in the working directory, e.g. file duckvolt.cfg \"20\\n80\\n\"",
     &Session::file},
    {"Faults", "shell", "COMMAND", 1,
     "runs COMMAND with /bin/sh in the working directory; the step fails when it does. "
     "A scenario can run any command this way: play only scenarios you trust",
     &Session::shell},
    {"Faults", "sleep", "MILLISECONDS", 1, "waits", &Session::sleep},
    {"Faults", "flood-bus", "on|off", 1,
     "from now on every read of the plugin's bus connection finds one more message, none of "
     "them an answer, as with a bus peer that never stops sending; until flood-bus off, or "
     "by itself after half a minute", &Session::floodBus},
    {"Faults", "refuse-bus", "METHOD|off", 1,
     "the bus daemon refuses the plugin's calls of METHOD from now on (answers them with an "
     "error), e.g. refuse-bus GetConnectionUnixProcessID; off refuses none", &Session::refuseBus},
    {"Players", "players", "", 0,
     "shows every MPRIS player on the session bus with its volume", &Session::players},
    {"Players", "wait-player", "NAME", 1,
     "waits up to 10 s until org.mpris.MediaPlayer2.NAME is on the bus", &Session::waitPlayer},
    {"Players", "wait-no-player", "NAME", 1, "waits up to 10 s until it has gone",
     &Session::waitNoPlayer},
    {"Players", "set-player", "NAME VOLUME", 2,
     "sets a player's volume (0 to 1), as its own knob would", &Session::setPlayer},
    {"Players", "wait-volume", "NAME VOLUME", 2,
     "makes talk reports that change no count (status 2) until the player holds VOLUME, up "
     "to 10 s", &Session::waitVolume},
    {"Players", "streams", "", 0,
     "shows every player with its playback streams on the sound server (the streams of its "
     "process and of its descendants; 65536 is full), then the streams of no player",
     &Session::streams},
    {"Players", "wait-level", "NAME LEVEL [NAME LEVEL]...", 2,
     "waits up to 10 s until each player plays at its LEVEL (0 to 1): its volume times every "
     "channel of every stream, within 0.002 (its volume alone without streams); meanwhile, "
     "every 0.5 s, a talk report that changes no count (status 2; none while the plugin is "
     "not started); then shows what streams shows", &Session::waitLevel},
    {"Players", "settle-level", "NAME LEVEL [NAME LEVEL]...", 2,
     "as wait-level, but makes no talk report: what the plugin sent must get there by "
     "itself", &Session::settleLevel},
    {"Players", "set-stream", "NAME LEVEL", 2,
     "sets every stream of a player to LEVEL (0 to 1), as the desktop's mixer would, and "
     "waits until the sound server shows it", &Session::setStream},
    {"Players", "wait-streams", "NAME COUNT", 2,
     "waits up to 10 s until a player has COUNT streams on the sound server",
     &Session::waitStreams},
    {"Checks", "limit", "talk-ms MILLISECONDS", 2,
     "the session fails when a talk report takes longer", &Session::limit},
    {"Help", "help", "[STEP]", 0, "the steps, or one step (? does the same)", &Session::help},
  };
  return all;
}
// clang-format on

namespace {
std::string stepText(const char* name, const char* arguments, const char* meaning) {
  // The step's first help line: two spaces, the name, and the arguments after one blank only when
  // there are any.
  std::string text = std::string("  ") + name + (*arguments != '\0' ? " " : "") + arguments + "\n";
  // The meaning, wrapped at 90 columns under the step.
  std::string line = "      ";
  std::string word;
  const std::string words = meaning;
  // The loop runs one past the end so that the last word is placed too. A word that would take the
  // line past 90 characters starts a new line. Because a fresh line holds only its six-space
  // indent, line.size() > 6 tells whether a blank is needed before the word.
  for (std::size_t i = 0; i <= words.size(); ++i) {
    if (i < words.size() && words[i] != ' ') {
      word += words[i];
      continue;
    }
    if (line.size() + word.size() > 90) {
      text += line + "\n";
      line = "      ";
    }
    line += (line.size() > 6 ? " " : "") + word;
    word.clear();
  }
  return text + line + "\n";
}
}  // namespace

std::string Session::helpText() {
  std::string text =
      "A step a line. Words are separated by blanks; \"double quotes\" hold blanks and the\n"
      "escapes \\n \\t \\r \\\\ \\\" \\xHH. A line starting with # is a comment (in a scenario\n"
      "file it stands in the transcript). Numbers are decimal, or hexadecimal after 0x:\n"
      "connections, channels and item IDs 0 to 18446744073709551615, clients, ports and event\n"
      "data 0 to 65535, slider values and statuses -2147483648 to 2147483647.\n";
  // Starts empty so that the first step always prints its group heading.
  const char* group = "";
  for (const Step& step : steps()) {
    if (std::string(step.group) != group) {
      group = step.group;
      text += std::string("\n") + group + "\n";
    }
    text += stepText(step.name, step.arguments, step.meaning);
  }
  text +=
      "\nExample: two servers, Anna talks on the first, then the dialog sets 30 %.\n"
      "  server 1 name \"Alpha Gaming\" host alpha.example.org port 9987 me 7\n"
      "  server 2 name Beta host beta.example.org port 9988 me 9\n"
      "  file duckvolt.cfg \"20\\n90\\n\"\n"
      "  talk 1 20 start\n"
      "  talk 1 20 stop\n"
      "  configure lower-slider 30 ok\n";
  return text;
}

std::optional<std::string> Session::helpFor(const std::string& step) {
  for (const Step& known : steps())
    if (step == known.name) return stepText(known.name, known.arguments, known.meaning);
  return std::nullopt;
}

Session::Session(const PluginExports& exports) : plugin(exports) {
  // The simulated host's state is reset and its server list emptied, so a session starts with no
  // declared connection. Every host call is then echoed indented under the step that caused it.
  simhost::reset();
  simhost::state.servers.clear();
  simhost::state.onCall = [](const std::string& call) { say("  host: " + call); };
}

void Session::play(std::istream& lines) {
  std::string line;
  // Counts every line read, comments and blank lines included, so error messages name the line as
  // it stands in the file.
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    // Comments tell the story of a scenario, so they stand in the transcript too.
    if (line.rfind("# ", 0) == 0) {
      say(line);
      continue;
    }
    try {
      std::string error;
      const auto words = splitScenarioLine(line, error);
      if (!words) throw ScenarioError(error);
      // A line that splits into no words plays nothing and is not echoed.
      if (words->empty()) continue;
      say(displayLine(*words));
      execute(*words);
    } catch (const ScenarioError& failure) {
      // The step's error is thrown again with the line number in front, e.g. "12: unknown step
      // ...", and this ends the rest of the stream.
      throw ScenarioError(std::to_string(number) + ": " + failure.what());
    }
  }
}

void Session::playAtPrompt() {
  std::printf("Type steps; help lists them, Ctrl-D ends the session.\n");
  // readline returns null at end of input (Ctrl-D), which ends the loop. Each line it returns is
  // malloc'd, so it is copied and freed at once.
  while (char* typed = readline("duckvolt> ")) {
    const std::string line = typed;
    std::free(typed);
    try {
      std::string error;
      const auto words = splitScenarioLine(line, error);
      if (!words) throw ScenarioError(error);
      if (words->empty()) continue;
      // Only lines that split cleanly and hold words go into the history.
      add_history(line.c_str());
      execute(*words);
    } catch (const ScenarioError& failure) {
      // stdout is flushed before the error goes to stderr, so the message follows whatever the
      // step printed. A failed step does not end the prompt session.
      std::fflush(stdout);
      std::fprintf(stderr, "%s\n", failure.what());
    }
  }
  std::printf("\n");
}

void Session::execute(const Words& words) {
  // "?" is the same as help.
  const std::string name = words[0] == "?" ? "help" : words[0];
  for (const Step& step : steps()) {
    if (name != step.name) continue;
    // words always holds at least the step name here, since both callers skip empty lines. Extra
    // words pass this check; only some steps reject them themselves.
    if (words.size() - 1 < step.required)
      throw ScenarioError(name + " needs " + step.arguments + "; e.g. help " + name);
    (this->*step.play)(words);
    return;
  }
  throw ScenarioError("unknown step \"" + name + "\": help lists the steps");
}

void Session::start() {
  // Repeated calls do nothing until finish or shutdownNow clears started.
  if (started) return;
  started = true;
  // The function table is set before init, because the plugin may call host functions from init.
  // The simulated host's table goes through tableWithTraps first.
  plugin.setFunctionPointers(tableWithTraps(simhost::table()));
  say("  (init)");
  const int result = plugin.init();
  std::fflush(stdout);
  // A non-zero result is only reported; started stays true, so later steps do not call init again.
  if (result != 0) say("  init returned " + std::to_string(result));
}

void Session::finish() {
  if (!started) return;
  // Printed as a step line, with the leading >, so that the shutdown stands in the transcript like
  // any other step.
  say("> (shutdown)");
  plugin.shutdown();
  std::fflush(stdout);
  started = false;
}

void Session::api(const Words& words) {
  simhost::state.apiVersion = numberWord<int>(words[1], "version");
}

void Session::paths(const Words& words) {
  simhost::State& host = simhost::state;
  host.appPath = words[1];
  host.resourcesPath = words[2];
  host.configPath = words[3];
  host.pluginPath = words[4];
}

void Session::server(const Words& words) {
  simhost::Server declared;
  // Values are found by key, so the pairs may come in any order. A later server line for the same
  // connection replaces the earlier one.
  declared.name = valueOf(words, "name");
  declared.host = valueOf(words, "host");
  declared.port = numberWord<std::uint16_t>(valueOf(words, "port"), "port");
  declared.ownClient = numberWord<ClientId>(valueOf(words, "me"), "client");
  simhost::state.servers[numberWord<ConnectionId>(words[1], "connection")] = declared;
}

void Session::channel(const Words& words) {
  simhost::Channel declared;
  declared.name = valueOf(words, "name", 3);
  declared.path = valueOf(words, "path", 3);
  // Channels are keyed by (connection, channel). The two IDs occupy words 1 and 2, which is why
  // the keys are looked up from index 3.
  simhost::state.channels[{numberWord<ConnectionId>(words[1], "connection"),
                           numberWord<ChannelId>(words[2], "channel")}] = declared;
}

void Session::client(const Words& words) {
  simhost::Client declared;
  declared.nickname = valueOf(words, "nick", 3);
  declared.channel = numberWord<ChannelId>(valueOf(words, "channel", 3), "channel");
  simhost::state.clients[{numberWord<ConnectionId>(words[1], "connection"),
                          numberWord<ClientId>(words[2], "client")}] = declared;
}

void Session::current(const Words& words) {
  // Only the host's idea of the current tab changes; the plugin is neither started nor told.
  simhost::state.current = numberWord<ConnectionId>(words[1], "connection");
}

void Session::switchTab(const Words& words) {
  // The connection is parsed before start, so a bad number fails the step without starting the
  // plugin. command, info and event follow the same order.
  const ConnectionId connection = numberWord<ConnectionId>(words[1], "connection");
  start();
  simhost::state.current = connection;
  plugin.currentServerConnectionChanged(connection);
  std::fflush(stdout);
}

void Session::init(const Words&) { start(); }

void Session::shutdownNow(const Words&) {
  // Unlike finish, this is an error when nothing is started. A later step that needs the plugin
  // goes through start again, which sets the function pointers and calls init anew.
  if (!started) throw ScenarioError("shutdown: the plugin is not started");
  plugin.shutdown();
  std::fflush(stdout);
  started = false;
}

void Session::pluginId(const Words& words) {
  start();
  plugin.registerPluginID(words[1].c_str());
  std::fflush(stdout);
}

Session::TalkReport Session::talkReportOf(const Words& words, std::size_t at, bool whisperAllowed) {
  TalkReport report{numberWord<ConnectionId>(words[at], "connection"),
                    numberWord<ClientId>(words[at + 1], "client"), 0, 0};
  const std::string& status = words[at + 2];
  // start gives status 1 and stop gives status 0; any other word must parse as a number, e.g. 2
  // for a report that changes no count.
  report.status = status == "start" ? 1 : status == "stop" ? 0 : numberWord<int>(status, "status");
  // Only the word right after the status can turn whisper on, and only where whisperAllowed is
  // set; burst passes false so that its words stay in triples.
  report.whisper = whisperAllowed && words.size() > at + 3 && words[at + 3] == "whisper" ? 1 : 0;
  // Reports on a connection with no server line are refused, with a hint that shows the
  // declaration to write.
  if (simhost::state.servers.count(report.connection) == 0)
    throw ScenarioError(words[0] + ": connection " + words[at] + " has no server line" +
                        serverHint(report.connection));
  return report;
}

void Session::talk(const Words& words) {
  const TalkReport report = talkReportOf(words, 1, true);
  // With whisper the line may hold five words, otherwise four. Example: "talk 1 20 start loud" has
  // whisper 0, so "loud" at index 4 is rejected.
  if (words.size() > 4 + static_cast<std::size_t>(report.whisper))
    throw ScenarioError("talk: unexpected \"" +
                        words[4 + static_cast<std::size_t>(report.whisper)] +
                        "\" after the status");
  playReports({report});
}

void Session::burst(const Words& words) {
  // Counts the words after the name. Together with the required six words, this means at least two
  // full triples.
  if ((words.size() - 1) % 3 != 0)
    throw ScenarioError("burst: expected CONNECTION CLIENT STATUS triples");
  std::vector<TalkReport> reports;
  for (std::size_t at = 1; at < words.size(); at += 3)
    reports.push_back(talkReportOf(words, at, false));
  playReports(reports);
}

void Session::playReports(const std::vector<TalkReport>& reports) {
  start();
  for (const TalkReport& report : reports) {
    // Each report is timed on its own with the monotonic clock, so the limit applies per report
    // and not to the whole burst.
    const std::uint64_t began = monotonicUsec();
    plugin.onTalkStatusChangeEvent(report.connection, report.status, report.whisper, report.client);
    const double tookMs = static_cast<double>(monotonicUsec() - began) / 1000;
    std::fflush(stdout);
    // A negative talkLimitMs means no limit. Example: after "limit talk-ms 50", a report that
    // takes 73.2 ms fails the step before the players are shown.
    if (talkLimitMs >= 0 && tookMs > static_cast<double>(talkLimitMs))
      throw ScenarioError("the talk report took " + std::to_string(tookMs) +
                          " ms, over the limit of " + std::to_string(talkLimitMs) + " ms");
  }
  showPlayers();
}

void Session::configure(const Words& words) {
  start();
  // The plugin's answer to offersConfigure goes into the transcript before the dialog opens.
  say("  offersConfigure -> " + std::to_string(plugin.offersConfigure()));
  configureWithActions({words.begin() + 1, words.end()},
                       [&] { plugin.configure(nullptr, nullptr); });
  std::fflush(stdout);
  showSettingsFile();
}

void Session::command(const Words& words) {
  const ConnectionId connection = numberWord<ConnectionId>(words[1], "connection");
  start();
  const int result = plugin.processCommand(connection, words[2].c_str());
  std::fflush(stdout);
  // The result is printed after the flush, so that it follows whatever the plugin printed while it
  // handled the command.
  say("  processCommand -> " + std::to_string(result));
}

void Session::info(const Words& words) {
  const ConnectionId connection = numberWord<ConnectionId>(words[1], "connection");
  const std::string& kind = words[2];
  // The words server, channel and client give item types 0, 1 and 2; any other word must be the
  // type's number.
  const int type = kind == "server"    ? 0
                   : kind == "channel" ? 1
                   : kind == "client"  ? 2
                                       : numberWord<int>(kind, "item type");
  const std::uint64_t id = numberWord<std::uint64_t>(words[3], "item ID");
  start();
  char* text = nullptr;
  // The plugin fills text, or leaves it null when it has nothing to show. A text it gives back is
  // returned through its own freeMemory once printed.
  plugin.infoData(connection, id, type, &text);
  std::fflush(stdout);
  if (text == nullptr) {
    say("  no info text");
    return;
  }
  say(std::string("  info text: ") + text);
  plugin.freeMemory(text);
}

void Session::event(const Words& words) {
  const auto data = numberWord<std::uint16_t>(words[1], "event data");
  start();
  // The message is optional; without it the plugin gets null rather than an empty string.
  plugin.pluginEvent(data, words.size() > 2 ? words[2].c_str() : nullptr);
  std::fflush(stdout);
}

// The whole word is the entry, "@CONNECTION" included, so "getClientID" and "getClientID@2" are
// separate entries. Healing an entry that is not there does nothing.
void Session::fail(const Words& words) { simhost::state.failing.insert(words[1]); }
void Session::heal(const Words& words) { simhost::state.failing.erase(words[1]); }

void Session::file(const Words& words) {
  // Binary mode writes the content byte for byte; a "\n" in the scenario word becomes a bare
  // newline. The check after the write catches both a file that will not open and a write that
  // fails.
  std::ofstream file(words[1], std::ios::binary);
  file << words[2];
  if (!file) throw ScenarioError("file: cannot write " + words[1]);
}

void Session::shell(const Words& words) {
  // stdout is flushed first, so the command's own output follows what the transcript has printed
  // so far. std::system returns non-zero both when the command fails and when the shell cannot
  // run.
  std::fflush(stdout);
  const int status = std::system(words[1].c_str());
  if (status != 0) throw ScenarioError("shell command failed: " + words[1]);
}

void Session::floodBus(const Words& words) {
  if (words[1] != "on" && words[1] != "off")
    throw ScenarioError("flood-bus: expected on or off, got \"" + words[1] + "\"");
  setBusFlood(words[1] == "on");
}

void Session::refuseBus(const Words& words) {
  // "off" is passed on as an empty name, which refuses no method.
  setRefusedBusMethod(words[1] == "off" ? std::string() : words[1]);
}

void Session::sleep(const Words& words) {
  const auto milliseconds = numberWord<std::uint32_t>(words[1], "time");
  // The milliseconds are scaled to the microseconds that usleep takes.
  usleep(static_cast<useconds_t>(milliseconds) * 1000);
}

void Session::players(const Words&) { showPlayers(); }

void Session::waitPlayer(const Words& words) {
  // The step's name is prefixed to give the full bus name, and the wait is up to 10000 ms.
  if (!playerView.waitForName(mprisPrefix + words[1], 10000, true))
    throw ScenarioError("player " + words[1] + " did not appear");
}

void Session::waitNoPlayer(const Words& words) {
  if (!playerView.waitForName(mprisPrefix + words[1], 10000, false))
    throw ScenarioError("player " + words[1] + " did not go");
}

void Session::setPlayer(const Words& words) {
  // The volume word is parsed as a fraction; false from setVolume covers both no bus and a player
  // that did not take the value.
  if (!playerView.setVolume(mprisPrefix + words[1], fractionWord(words[2], "volume")))
    throw ScenarioError("player " + words[1] + " did not take the volume");
}

void Session::limit(const Words& words) {
  // talk-ms is the only kind of limit.
  if (words[1] != "talk-ms")
    throw ScenarioError("limit: expected talk-ms, got \"" + words[1] + "\"");
  talkLimitMs = numberWord<std::int32_t>(words[2], "limit");
}

void Session::help(const Words& words) {
  if (words.size() < 2) {
    std::printf("%s", helpText().c_str());
    return;
  }
  const std::optional<std::string> one = helpFor(words[1]);
  if (!one) throw ScenarioError("no step \"" + words[1] + "\": help lists the steps");
  std::printf("%s", one->c_str());
}

// How soon the plugin reaches a player after the bus came back depends on the bus daemon;
// this waits for it without a transcript that depends on it: quiet reports with status 2,
// which change no count and send the volume for the current one, until the player holds it.
void Session::waitVolume(const Words& words) {
  // The target volume is parsed before anything else, so a bad word fails the step before the
  // plugin starts.
  const std::string name = mprisPrefix + words[1];
  const double volume = fractionWord(words[2], "volume");
  if (simhost::state.servers.empty())
    throw ScenarioError("wait-volume: no connection has a server line" + serverHint(1));
  start();
  // The quiet reports go to the first entry of servers, from that server's own client.
  const auto& [connection, server] = *simhost::state.servers.begin();
  // The host's call echo is taken out for the loop, so the many quiet reports leave no trace in
  // the transcript; it is put back afterwards.
  auto onCall = std::move(simhost::state.onCall);
  simhost::state.onCall = nullptr;
  bool reached = false;
  // At most about 1000 rounds of 10 ms, plus the time each report and reading takes.
  for (int waited = 0; waited < 10000 && !reached; waited += 10) {
    plugin.onTalkStatusChangeEvent(connection, 2, 0, server.ownClient);
    for (const PlayerReading& player : playerView.read())
      reached = reached || (player.busName == name && player.volume &&
                            std::fabs(*player.volume - volume) < 1e-4);
    if (!reached) usleep(10 * 1000);
  }
  simhost::state.onCall = std::move(onCall);
  std::fflush(stdout);
  if (!reached)
    throw ScenarioError("player " + name.substr(mprisPrefix.size()) + " did not come to " +
                        std::to_string(volume));
}

void Session::showSettingsFile() {
  // Checked before opening, so a directory in place of the settings file is reported as such.
  if (std::filesystem::is_directory(settingsFileName)) {
    say(std::string("  ") + settingsFileName + ": a directory");
    return;
  }
  std::ifstream file(settingsFileName, std::ios::binary);
  if (!file) {
    say(std::string("  ") + settingsFileName + ": none");
    return;
  }
  std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // displayLine with one word gives "> " and the word, quoted and escaped when needed; substr(2)
  // drops the "> ". Example: content "20\n80\n" shows as "20\n80\n" inside quotes.
  say(std::string("  ") + settingsFileName + ": " + displayLine({content}).substr(2));
}

namespace {
std::string playerTitle(const PlayerReading& player) {
  std::string name = player.busName.substr(mprisPrefix.size());
  // Other names of the same connection follow in parentheses, e.g. "a (also b, c)".
  for (std::size_t i = 0; i < player.otherNames.size(); ++i)
    name += (i == 0 ? " (also " : ", ") + player.otherNames[i].substr(mprisPrefix.size()) +
            (i + 1 == player.otherNames.size() ? ")" : "");
  return name;
}

std::string volumeText(const PlayerReading& player) {
  if (!player.volume) return "no answer";
  char volume[64];
  // Also shows the volume in 255ths, e.g. 0.5 gives 127.5, rounded by lround to 128, so the text
  // is "volume 0.5000 (128/255)".
  std::snprintf(volume, sizeof volume, "volume %.4f (%ld/255)", *player.volume,
                std::lround(*player.volume * 255));
  return volume;
}

// A stream's volume as pactl rounds its percents; each channel when they differ.
std::string streamText(const StreamReading& stream) {
  if (stream.channels.empty()) return "no volume";
  const auto percent = [](std::uint32_t volume) {
    // Adding 32768 before dividing by 65536 rounds to the nearest percent. Example: 45000 gives
    // 4532768 / 65536 = 69, so 69%.
    return std::to_string((static_cast<std::uint64_t>(volume) * 100 + 32768) / 65536) + "%";
  };
  // adjacent_find with not_equal_to finds the first pair of differing neighbours. When there is
  // none, every channel holds the same value and a single value is shown.
  if (std::adjacent_find(stream.channels.begin(), stream.channels.end(), std::not_equal_to<>()) ==
      stream.channels.end())
    return std::to_string(stream.channels[0]) + " (" + percent(stream.channels[0]) + ")";
  std::string volumes;
  std::string percents;
  for (std::uint32_t volume : stream.channels) {
    volumes += (volumes.empty() ? "" : "/") + std::to_string(volume);
    percents += (percents.empty() ? "" : "/") + percent(volume);
  }
  return volumes + " (" + percents + ")";
}

std::string streamsText(const PlayerReading& player) {
  std::string text;
  for (const StreamReading& stream : player.streams)
    text += (text.empty() ? (player.streams.size() == 1 ? ", stream " : ", streams ") : ", ") +
            streamText(stream);
  return text;
}

// Whether a player plays at LEVEL: its Volume times every channel of every stream.
bool playsAt(const PlayerReading& player, double level) {
  constexpr double within = 0.002;
  // A player that gave no Volume never matches.
  if (!player.volume) return false;
  if (player.streams.empty()) return std::fabs(*player.volume - level) <= within;
  for (const StreamReading& stream : player.streams)
    for (std::uint32_t channel : stream.channels)
      if (std::fabs(*player.volume * channel / 65536.0 - level) > within) return false;
  return true;
}

const PlayerReading* findPlayer(const std::vector<PlayerReading>& readings,
                                const std::string& name) {
  for (const PlayerReading& player : readings)
    if (player.busName == mprisPrefix + name) return &player;
  return nullptr;
}

void pause(int milliseconds) { usleep(static_cast<useconds_t>(milliseconds) * 1000); }
}  // namespace

void Session::showPlayers() {
  const std::vector<PlayerReading> readings = playerView.read();
  // "no player" is printed when the reading is empty, which includes the case where no bus could
  // be opened.
  if (readings.empty()) say("  no player");
  for (const PlayerReading& player : readings)
    say("  player " + playerTitle(player) + ": " + volumeText(player));
}

void Session::showPlayersWithStreams(const std::vector<PlayerReading>& readings,
                                     const std::vector<StreamReading>& others) {
  if (readings.empty()) say("  no player");
  for (const PlayerReading& player : readings)
    say("  player " + playerTitle(player) + ": " + volumeText(player) + streamsText(player));
  for (const StreamReading& stream : others)
    say("  stream " + stream.application + " (no player): " + streamText(stream));
}

void Session::streams(const Words&) {
  std::vector<StreamReading> others;
  // Streams that belong to no player come back through others.
  const std::vector<PlayerReading> readings = playerView.readWithStreams(others);
  showPlayersWithStreams(readings, others);
}

// Stream volumes set by one client reach another's reading a moment later, so levels are
// shown only once they are what the scenario waits for. A quiet report (as wait-volume makes
// them) every 0.5 s the level is not there lets a plugin that missed a stream send the
// current volume again; no more, so that none of its writes is still on its way when the
// level is there and the next step changes it.
void Session::waitLevel(const Words& words) { awaitLevels(words, true); }

void Session::settleLevel(const Words& words) { awaitLevels(words, false); }

void Session::awaitLevels(const Words& words, bool reporting) {
  // The word count is odd only when every name has its level. With the required two words, this
  // means at least one pair.
  if (words.size() % 2 != 1) throw ScenarioError(words[0] + ": expected NAME LEVEL pairs");
  std::vector<std::pair<std::string, double>> wanted;
  for (std::size_t i = 1; i + 1 < words.size(); i += 2)
    wanted.emplace_back(words[i], fractionWord(words[i + 1], "level"));
  // The plugin is never started for this; the quiet reports are made only when it is already
  // running and a server has been declared.
  const bool report = reporting && started && !simhost::state.servers.empty();
  // The host's echo is set aside here, as in waitVolume, so that the quiet reports stay out of the
  // transcript.
  auto onCall = std::move(simhost::state.onCall);
  simhost::state.onCall = nullptr;
  std::vector<StreamReading> others;
  std::vector<PlayerReading> readings;
  std::optional<std::string> missing;
  const std::uint64_t began = monotonicUsec();
  // reported starts at began, so the first quiet report comes only after the level has been
  // missing for 0.5 s.
  for (std::uint64_t reported = began;;) {
    if (report && monotonicUsec() - reported >= 500 * 1000) {
      const auto& [connection, server] = *simhost::state.servers.begin();
      plugin.onTalkStatusChangeEvent(connection, 2, 0, server.ownClient);
      reported = monotonicUsec();
    }
    readings = playerView.readWithStreams(others);
    missing.reset();
    // Stops at the first player that is not there yet. missing then holds the reason from the
    // latest round, for the error.
    for (const auto& [name, level] : wanted) {
      const PlayerReading* player = findPlayer(readings, name);
      if (player == nullptr)
        missing = "player " + name + " is not on the bus";
      else if (!playsAt(*player, level))
        missing = "player " + name + " did not come to level " + std::to_string(level) + ": " +
                  volumeText(*player) + streamsText(*player);
      if (missing) break;
    }
    // There is always at least one reading before the 10 s deadline is checked. The last readings
    // are kept for the display after success.
    if (!missing || monotonicUsec() > began + 10 * 1000 * 1000) break;
    pause(20);
  }
  simhost::state.onCall = std::move(onCall);
  std::fflush(stdout);
  if (missing)
    throw ScenarioError(*missing +
                        (playerView.soundServerAnswered() ? "" : "; no sound server answered"));
  showPlayersWithStreams(readings, others);
}

void Session::setStream(const Words& words) {
  const double level = fractionWord(words[2], "level");
  // Checked before scaling, so the value fits a uint32.
  if (level < 0 || level > 1)
    throw ScenarioError("set-stream: level " + words[2] + " is out of range 0 to 1");
  // Full volume is 65536. Example: level 0.3 gives 19660.8, rounded by lround to 19661.
  const auto volume = static_cast<std::uint32_t>(std::lround(level * 65536));
  // An empty result means the sound server did not take the volume; zero means the player has no
  // stream to set.
  const std::optional<std::size_t> set = playerView.setStreamVolume(mprisPrefix + words[1], volume);
  if (!set) throw ScenarioError("set-stream: the sound server did not take the volume");
  if (*set == 0)
    throw ScenarioError("set-stream: player " + words[1] + " has no stream" +
                        (playerView.soundServerAnswered() ? "" : "; no sound server answered"));
  for (const std::uint64_t deadline = monotonicUsec() + 10 * 1000 * 1000;;) {
    std::vector<StreamReading> others;
    const std::vector<PlayerReading> readings = playerView.readWithStreams(others);
    const PlayerReading* player = findPlayer(readings, words[1]);
    // Done only when the player has at least one stream and every channel of every stream holds
    // exactly the value that was set.
    if (player != nullptr && !player->streams.empty() &&
        std::all_of(player->streams.begin(), player->streams.end(), [&](const StreamReading& s) {
          return std::all_of(s.channels.begin(), s.channels.end(),
                             [&](std::uint32_t channel) { return channel == volume; });
        }))
      return;
    if (monotonicUsec() > deadline)
      throw ScenarioError("set-stream: the streams of player " + words[1] + " did not come to " +
                          std::to_string(volume));
    pause(20);
  }
}

void Session::waitStreams(const Words& words) {
  const auto count = numberWord<std::uint32_t>(words[2], "count");
  std::size_t seen = 0;
  for (const std::uint64_t deadline = monotonicUsec() + 10 * 1000 * 1000;;) {
    std::vector<StreamReading> others;
    const std::vector<PlayerReading> readings = playerView.readWithStreams(others);
    const PlayerReading* player = findPlayer(readings, words[1]);
    // An absent player counts as zero streams, so a COUNT of 0 is also met once the player is
    // gone.
    seen = player != nullptr ? player->streams.size() : 0;
    if (seen == count) return;
    if (monotonicUsec() > deadline) break;
    pause(20);
  }
  // COUNT is shown as the scenario wrote it, next to the number of streams last seen.
  throw ScenarioError("player " + words[1] + " has " + std::to_string(seen) + " streams, not " +
                      words[2] +
                      (playerView.soundServerAnswered() ? "" : "; no sound server answered"));
}
