#include "players/mpris_players.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "players/monotonic_clock.h"
#include "players/mpris_protocol.h"
#include "players/mpris_volume.h"
#include "players/sandboxes.h"
#include "players/sound_streams.h"
#include "players/winamp_protocol.h"

namespace {
// Sets not yet written to the bus socket. Only the newest volume matters, so beyond this
// backlog (the bus daemon not keeping up, or stopped) a new volume waits in place of the
// previous waiting one instead of queuing behind it: memory stays bounded.
constexpr std::uint64_t maxUnwrittenSets = 64;
// Reading what arrived is a few messages; this only bounds a bus peer that floods us (name
// changes without end): the rest is read at the next report.
constexpr int maxMessagesPerRead = 64;

sd_bus* bus;
// Every MPRIS name on the bus with the connection that owns it, empty until the bus has said.
// A player that owns several names (mpv with its script loaded twice adds an instance name)
// is one connection, and gets one Set per report.
std::map<std::string, std::string> ownerOf;
std::map<std::uint64_t, std::string> ownerQueries;  // GetNameOwner calls by cookie
bool playersListed;                                 // the bus has answered ListNames

std::map<std::string, MprisPlayer> playerOf;          // by the connection that owns the names
std::map<std::uint64_t, std::string> processQueries;  // GetConnectionUnixProcessID by cookie

// The newest level for the Volume of the players not driven through streams, while the bus is
// backlogged.
std::optional<int> heldLevel;
std::vector<PlayerDestination> destinations;  // reused: no allocation per report
std::vector<std::string> sandboxes;           // likewise

bool isPlayerName(const char* name) {
  return std::strncmp(name, mprisNamePrefix, sizeof mprisNamePrefix - 1) == 0;
}

void disconnect() {
  ownerOf.clear();
  ownerQueries.clear();
  playerOf.clear();
  processQueries.clear();
  playersListed = false;
  forgetPlayerVolumes();
  heldLevel.reset();
  bus = sd_bus_close_unref(bus);
}

// Asks the bus daemon METHOD(argument) and files the call's cookie under the argument, so that
// the reply finds what it answers; false when the call could not be made.
bool askBus(const char* method, const std::string& argument, sd_bus_message_handler_t onReply,
            std::map<std::uint64_t, std::string>& queries) {
  sd_bus_message* call = nullptr;
  std::uint64_t cookie = 0;
  const bool asked = sd_bus_message_new_method_call(bus, &call, busDaemonName, busDaemonPath,
                                                    busDaemonInterface, method) >= 0 &&
                     sd_bus_message_append(call, "s", argument.c_str()) >= 0 &&
                     sd_bus_call_async(bus, nullptr, call, onReply, nullptr, 0) >= 0 &&
                     sd_bus_message_get_cookie(call, &cookie) >= 0;
  sd_bus_message_unref(call);
  if (asked) queries[cookie] = argument;
  return asked;
}

int onProcess(sd_bus_message* reply, void*, sd_bus_error*) noexcept {
  std::uint64_t cookie = 0;
  if (sd_bus_message_get_reply_cookie(reply, &cookie) < 0) return 0;
  const auto query = processQueries.find(cookie);
  if (query == processQueries.end()) return 0;
  std::uint32_t process = 0;
  const auto player = playerOf.find(query->second);
  if (player != playerOf.end()) {
    player->second.asking = false;  // unanswered: asked again at the next report
    if (!sd_bus_message_is_method_error(reply, nullptr) &&
        sd_bus_message_read(reply, "u", &process) > 0 && process <= INT32_MAX) {
      player->second.process = static_cast<pid_t>(process);
      if (const auto sandbox = sandboxOfProcess(player->second.process))
        player->second.sandbox = sandbox->instance;
    }
  }
  processQueries.erase(query);
  return 0;
}

void askProcess(const std::string& owner, MprisPlayer& player) {
  player.asking = askBus(busGetConnectionProcess, owner, onProcess, processQueries);
}

// A connection seen owning a player's name for the first time: which process is it, and what
// is its own Volume?
void learnOwner(const std::string& name, const char* owner) {
  ownerOf[name] = owner;
  if (playerOf.count(owner) != 0) return;
  MprisPlayer& player = playerOf[owner];
  askProcess(owner, player);
  askOwnVolume(bus, owner);
}

// A connection that owns no player name any more is forgotten: a connection's name is never
// used again.
void forgetUnusedOwner(const char* owner) {
  if (*owner == '\0' || std::any_of(ownerOf.begin(), ownerOf.end(),
                                    [&](const auto& entry) { return entry.second == owner; }))
    return;
  playerOf.erase(owner);
  forgetPlayerVolume(owner);
}

// sd-bus calls these from C: nothing may unwind through it.
int onNameOwnerChanged(sd_bus_message* message, void*, sd_bus_error*) noexcept {
  const char* name = nullptr;
  const char* oldOwner = nullptr;
  const char* newOwner = nullptr;
  if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0 || !isPlayerName(name))
    return 0;
  try {
    if (*newOwner != '\0')
      learnOwner(name, newOwner);
    else
      ownerOf.erase(name);
    forgetUnusedOwner(oldOwner);
  } catch (...) {
    return -ENOMEM;
  }
  return 0;
}

// Replies and signals arrive in the order the bus made them, so each is applied as it comes.
int onNameOwner(sd_bus_message* reply, void*, sd_bus_error*) noexcept {
  std::uint64_t cookie = 0;
  if (sd_bus_message_get_reply_cookie(reply, &cookie) < 0) return 0;
  const auto query = ownerQueries.find(cookie);
  if (query == ownerQueries.end()) return 0;
  const char* owner = nullptr;
  try {
    if (!sd_bus_message_is_method_error(reply, nullptr) &&
        sd_bus_message_read(reply, "s", &owner) > 0)
      learnOwner(query->second, owner);
    else
      ownerOf.erase(query->second);  // gone before the bus answered
  } catch (...) {
    ownerOf.erase(query->second);
  }
  ownerQueries.erase(query);
  return 0;
}

void askOwner(const std::string& name) { askBus(busGetNameOwner, name, onNameOwner, ownerQueries); }

// The players the bus has, added to those that signals may have announced meanwhile; their
// owners are asked for (until they answer, a Set goes to the name itself).
int onPlayerNames(sd_bus_message* reply, void*, sd_bus_error*) noexcept {
  playersListed = true;
  if (sd_bus_message_is_method_error(reply, nullptr) ||
      sd_bus_message_enter_container(reply, 'a', "s") < 0)
    return 0;
  const char* name = nullptr;
  try {
    while (sd_bus_message_read(reply, "s", &name) > 0) {
      if (!isPlayerName(name) || ownerOf.count(name) != 0) continue;
      ownerOf[name];
      askOwner(name);
    }
  } catch (...) {
    return -ENOMEM;
  }
  return 0;
}

// Closes the connection when the library is unloaded. Only the bus: what other files keep may
// be gone already.
struct BusConnection {
  ~BusConnection() { bus = sd_bus_close_unref(bus); }
} busConnection;
}  // namespace

bool busConnected() { return bus != nullptr; }

bool connectBus() {
  // The names under the prefix (its final dot left out); made once, as a report without a bus
  // tries to connect each time.
  static const std::string ownerChanges =
      std::string("type='signal',sender='") + busDaemonName + "',interface='" + busDaemonInterface +
      "',member='" + busNameOwnerChanged + "',arg0namespace='" +
      std::string(mprisNamePrefix, sizeof mprisNamePrefix - 2) + "'";
  if (sd_bus_open_user(&bus) < 0) {
    bus = nullptr;
    return false;
  }
  // The matches go first so that no change after the list is missed.
  int r = sd_bus_add_match_async(bus, nullptr, ownerChanges.c_str(), onNameOwnerChanged, nullptr,
                                 nullptr);
  if (r >= 0) r = watchPlayerVolumes(bus);
  if (r >= 0)
    r = sd_bus_call_method_async(bus, nullptr, busDaemonName, busDaemonPath, busDaemonInterface,
                                 busListNames, onPlayerNames, nullptr, "");
  if (r >= 0) return true;
  disconnect();
  return false;
}

bool waitForPlayers(std::uint64_t deadlineUsec) {
  while (!playersListed || !ownerQueries.empty() || !processQueries.empty()) {
    const int r = sd_bus_process(bus, nullptr);
    if (r < 0) {
      disconnect();
      return false;
    }
    // A bus that keeps sending holds start-up no longer than one that says nothing.
    const std::uint64_t now = monotonicUsec();
    if (now >= deadlineUsec) break;
    if (r > 0) continue;
    if (sd_bus_wait(bus, deadlineUsec - now) < 0) break;
  }
  return true;
}

bool readBus() {
  int r = 0;
  for (int i = 0; i < maxMessagesPerRead && (r = sd_bus_process(bus, nullptr)) > 0; ++i) {
  }
  // A broken connection is one more message to sd-bus, after which it is closing: noticed at
  // the report whose reading reaches it.
  if (r >= 0 && sd_bus_is_open(bus) > 0) return true;
  disconnect();
  return false;
}

void disconnectBus(std::uint64_t deadlineUsec) {
  // The last Volumes go out before the connection closes, if the bus takes them in time.
  std::uint64_t unwritten = 0;
  while (bus != nullptr && sd_bus_get_n_queued_write(bus, &unwritten) >= 0 && unwritten > 0) {
    const std::uint64_t now = monotonicUsec();
    if (now >= deadlineUsec || sd_bus_process(bus, nullptr) < 0) break;
    if (sd_bus_wait(bus, deadlineUsec - now) < 0) break;
  }
  disconnect();
}

void askUnknownProcesses() {
  for (auto& [owner, player] : playerOf)
    if (player.process == 0 && !player.asking) askProcess(owner, player);
}

bool holdLevelWhileBacklogged(int level) {
  std::uint64_t unwritten = 0;
  const bool backlogged =
      sd_bus_get_n_queued_write(bus, &unwritten) < 0 || unwritten > maxUnwrittenSets;
  if (backlogged)
    heldLevel = level;
  else
    heldLevel.reset();
  return backlogged;
}

std::optional<int> levelHeldBack() { return heldLevel; }

bool hasPlayers() { return !ownerOf.empty(); }

const std::vector<PlayerDestination>& playerDestinations() {
  destinations.clear();
  for (auto& [name, owner] : ownerOf) {
    const std::string* busName = owner.empty() ? &name : &owner;
    if (std::any_of(destinations.begin(), destinations.end(),
                    [&](const PlayerDestination& known) { return *known.busName == *busName; }))
      continue;
    const auto player = owner.empty() ? playerOf.end() : playerOf.find(owner);
    destinations.push_back({busName, player == playerOf.end() ? nullptr : &player->second});
  }
  return destinations;
}

const std::vector<std::string>& sandboxedPlayers() {
  sandboxes.clear();
  for (const auto& [owner, player] : playerOf)
    if (!player.sandbox.empty()) sandboxes.push_back(player.sandbox);
  return sandboxes;
}

StreamOwner ownerOfStreams(const MprisPlayer& player) { return {player.process, player.sandbox}; }

void driveThroughStreams(MprisPlayer& player) { player.throughStreams = true; }

void setPlayerVolume(const PlayerDestination& destination, double volume) {
  setMprisVolume(bus, *destination.busName, volume);
}

void takeBackPlayerVolume(const PlayerDestination& destination) {
  if (destination.player != nullptr)
    takeBackVolume(bus, *destination.busName, ownerOfStreams(*destination.player));
}
