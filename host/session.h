#pragma once
// A voice session played against a loaded plugin: scenario lines change the simulated host
// or call into the plugin, and the transcript goes to standard output.

#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "player_view.h"
#include "plugin_exports.h"
#include "step_words.h"

class Session {
 public:
  using Words = std::vector<std::string>;

  explicit Session(const PluginExports& plugin);

  // Plays every line of a scenario; throws ScenarioError, with the line's number, at the
  // first line that cannot be played.
  void play(std::istream& lines);
  // Plays the lines typed at a terminal, with line editing and history; a line that cannot be
  // played says why on standard error, and the session goes on.
  void playAtPrompt();
  // Starts the plugin if it is not started: the table handed over, init.
  void start();
  // Shuts the plugin down if it was started.
  void finish();
  // Every player on the bus with its volume, as a talk report shows them.
  void showPlayers();

  // The step language: every step with its arguments and meaning, by group, with an example
  // (what --help and the help step print), and the text for one step.
  static std::string helpText();
  static std::optional<std::string> helpFor(const std::string& step);

 private:
  struct Step;
  static const std::vector<Step>& steps();

  void execute(const Words& words);
  void showPlayersWithStreams(const std::vector<PlayerReading>& readings,
                              const std::vector<StreamReading>& others);
  void showSettingsFile();

  void api(const Words& words);
  void paths(const Words& words);
  void server(const Words& words);
  void channel(const Words& words);
  void client(const Words& words);
  void current(const Words& words);
  void switchTab(const Words& words);
  void init(const Words& words);
  void shutdownNow(const Words& words);
  void pluginId(const Words& words);
  void talk(const Words& words);
  void burst(const Words& words);
  struct TalkReport {
    ConnectionId connection;
    ClientId client;
    int status;
    int whisper;
  };
  static TalkReport talkReportOf(const Words& words, std::size_t at, bool whisperAllowed);
  void playReports(const std::vector<TalkReport>& reports);
  void configure(const Words& words);
  void command(const Words& words);
  void info(const Words& words);
  void event(const Words& words);
  void fail(const Words& words);
  void heal(const Words& words);
  void file(const Words& words);
  void shell(const Words& words);
  void sleep(const Words& words);
  void floodBus(const Words& words);
  void refuseBus(const Words& words);
  void players(const Words& words);
  void waitPlayer(const Words& words);
  void waitNoPlayer(const Words& words);
  void setPlayer(const Words& words);
  void waitVolume(const Words& words);
  void streams(const Words& words);
  void waitLevel(const Words& words);
  void settleLevel(const Words& words);
  void awaitLevels(const Words& words, bool reporting);
  void setStream(const Words& words);
  void waitStreams(const Words& words);
  void limit(const Words& words);
  void help(const Words& words);

  PluginExports plugin;
  PlayerView playerView;
  bool started = false;
  long talkLimitMs = -1;
};
