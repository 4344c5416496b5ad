// duckvolt-soak: random talk reports by the million against the plugin library beside this
// program, loaded as the voice client loads it, in the stand-in host's session.
//   duckvolt-soak SCENARIO REPORTS seed SEED lower WIRE raise WIRE
// Plays SCENARIO's steps (servers, the settings file), starts the plugin and makes REPORTS
// talk reports across every declared connection, quietly. Then it prints its figures and
// checks that the process grew by less than 1 MB after the first 10,000 reports, and that
// every player holds the volume that a model of the counting rules sent last (WIRE: 0..255).
// Exit status 1 when a check fails.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "player_view.h"
#include "players/monotonic_clock.h"
#include "plugin_library.h"
#include "resident_memory.h"
#include "session.h"
#include "simulated_host.h"
#include "step_words.h"
#include "talk_model.h"

namespace {
constexpr long flatAfterReports = 10000;
constexpr long flatWithinKilobytes = 1024;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

bool sameReadings(const std::vector<PlayerReading>& a, const std::vector<PlayerReading>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const PlayerReading& x, const PlayerReading& y) {
                      return x.busName == y.busName && x.volume == y.volume;
                    });
}

struct SoakPlan {
  long reports;
  std::uint32_t seed;
  long lower;  // the wire values the model sends
  long raise;
};

// REPORTS seed SEED lower WIRE raise WIRE
SoakPlan planFrom(const std::vector<std::string>& words) {
  if (words.size() != 7 || words[1] != "seed" || words[3] != "lower" || words[5] != "raise")
    throw ScenarioError("expected REPORTS seed SEED lower WIRE raise WIRE");
  return {numberWord<std::int32_t>(words[0], "reports"),
          numberWord<std::uint32_t>(words[2], "seed"),
          numberWord<std::int32_t>(words[4], "lower volume"),
          numberWord<std::int32_t>(words[6], "raise volume")};
}

double secondsSince(std::uint64_t beganUsec) {
  return static_cast<double>(monotonicUsec() - beganUsec) / 1e6;
}

void soak(Session& session, const PluginExports& plugin, const SoakPlan& plan) {
  std::vector<std::pair<ConnectionId, ClientId>> connections;
  for (const auto& [id, server] : simhost::state.servers)
    connections.emplace_back(id, server.ownClient);
  if (connections.empty()) throw ScenarioError("the scenario declares no server");
  session.start();

  auto onCall = std::move(simhost::state.onCall);
  simhost::state.onCall = nullptr;
  std::minstd_rand random(plan.seed);
  talk_model::TalkModel model;
  long lastSent = -1;
  const auto report = [&](ConnectionId connection, ClientId own, ClientId client, int status,
                          int whisper) {
    plugin.onTalkStatusChangeEvent(connection, status, whisper, client);
    simhost::state.calls.clear();
    switch (model.report(status, client == own)) {
      case talk_model::Volume::lower: lastSent = plan.lower; break;
      case talk_model::Volume::raise: lastSent = plan.raise; break;
      case talk_model::Volume::none: break;
    }
  };

  long earlyKilobytes = residentKilobytes();
  const std::uint64_t began = monotonicUsec();
  for (long i = 0; i < plan.reports; ++i) {
    const auto& [connection, own] = connections[random() % connections.size()];
    // Client IDs near the own one, so that the own client is often among them.
    const auto client = static_cast<ClientId>(own + random() % 6);
    const auto roll = random() % 20;
    report(connection, own, client,
           roll < 9    ? 1
           : roll < 18 ? 0
                       : 2,
           static_cast<int>(random() % 2));
    if (i + 1 == flatAfterReports) earlyKilobytes = residentKilobytes();
  }
  const double tookSeconds = secondsSince(began);
  const long lateKilobytes = residentKilobytes();

  char figures[256];
  std::snprintf(figures, sizeof figures,
                "  soak: %ld reports in %.1f s; resident %ld kB after %ld, %ld kB at the end "
                "(%+ld kB)",
                plan.reports, tookSeconds, earlyKilobytes, flatAfterReports, lateKilobytes,
                lateKilobytes - earlyKilobytes);
  say(figures);

  // While the bus was flooded the plugin kept only the newest volume back; once the players
  // have worked through their queues (they answer, and twice the same), one more report that
  // changes no count sends the current volume again.
  PlayerView players;
  const auto allAnswered = [](const std::vector<PlayerReading>& readings) {
    return std::all_of(readings.begin(), readings.end(),
                       [](const PlayerReading& player) { return player.volume.has_value(); });
  };
  std::vector<PlayerReading> before = players.read();
  for (int waited = 0; waited < 60000; waited += 200) {
    usleep(200 * 1000);
    std::vector<PlayerReading> after = players.read();
    if (allAnswered(after) && sameReadings(before, after)) break;
    before = std::move(after);
  }
  const auto& [connection, own] = connections.front();
  report(connection, own, own, 2, 0);
  simhost::state.onCall = std::move(onCall);
  say("  the model's last volume: " + std::to_string(lastSent) + "/255");

  if (lateKilobytes - earlyKilobytes >= flatWithinKilobytes)
    throw ScenarioError("the process grew by 1 MB or more during the soak");
  if (lastSent < 0) return;
  const double expected = static_cast<double>(lastSent) / 255.0;
  for (int waited = 0;; waited += 100) {
    bool settled = true;
    for (const PlayerReading& player : players.read())
      settled = settled && player.volume && std::fabs(*player.volume - expected) < 1e-9;
    if (settled) break;
    if (waited >= 10000) {
      session.showPlayers();
      throw ScenarioError("a player's volume does not match the model");
    }
    usleep(100 * 1000);
  }
  session.showPlayers();
}

int failWith(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "duckvolt-soak: %s\n", message.c_str());
  return 1;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 9) {
    std::fprintf(stderr, "usage: duckvolt-soak SCENARIO REPORTS seed SEED lower WIRE raise WIRE\n");
    return 2;
  }
  std::ifstream scenario(argv[1]);
  if (!scenario) return failWith(std::string("cannot read scenario ") + argv[1]);

  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  const std::string pluginFile = (self.parent_path() / DUCKVOLT_PLUGIN_FILE_NAME).string();
  PluginLibrary library;
  if (!library.load(pluginFile))
    return failWith(
        "cannot load " + pluginFile + ": " +
        (library.isOpen() ? "it lacks " + library.missing().front() : library.openError()));

  Session session(library.exports());
  try {
    const SoakPlan plan = planFrom({argv + 2, argv + argc});
    session.play(scenario);
    soak(session, library.exports(), plan);
  } catch (const ScenarioError& error) {
    return failWith(error.what());
  }
  session.finish();
  return library.unload() ? 0 : failWith("the plugin library does not unload");
}
