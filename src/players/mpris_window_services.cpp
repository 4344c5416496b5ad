// The player "window" on Linux: every MPRIS player on the D-Bus session bus. A player whose
// process (or a child of it) plays a stream on the sound server is driven through its streams,
// which the server itself obeys; the others through their MPRIS Volume, which many players
// ignore. The talk report runs on the host's thread, so no report waits on the bus or the
// sound server: the Volume Set goes out without expecting a reply, and what the plugin knows of
// the players is kept up to date from the bus's NameOwnerChanged signals, read without
// blocking at each look-up. Only start-up waits, briefly, for the first answers, so that the
// first report finds the players.

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "players/monotonic_clock.h"
#include "players/mpris_protocol.h"
#include "players/sandboxes.h"
#include "players/sound_streams.h"
#include "players/winamp_protocol.h"
#include "players/window_services.h"

struct PlayerWindow {};

namespace {
// A healthy bus answers a new connection within a fraction of a millisecond. One that does
// not (its daemon stopped) holds start-up at most this long, once, with the sound server;
// reports never wait.
constexpr std::uint64_t startWaitUsec = 1000000;
// At shut-down the last volumes are sent and their confirmation awaited this long at most.
constexpr std::uint64_t shutdownWaitUsec = 200 * 1000;
// Sets not yet written to the bus socket. Only the newest volume matters, so beyond this
// backlog (the bus daemon not keeping up, or stopped) a new volume waits in place of the
// previous waiting one instead of queuing behind it: memory stays bounded.
constexpr std::uint64_t maxUnwrittenSets = 64;
// Reading what arrived is a few messages; this only bounds a bus peer that floods us (name
// changes without end): the rest is read at the next report.
constexpr int maxMessagesPerRead = 64;
// Volumes that differ by less are the same (players round them).
constexpr double volumeSlack = 0.001;

PlayerWindow everyPlayer;
sd_bus* bus;
// Every MPRIS name on the bus with the connection that owns it, empty until the bus has said.
// A player that owns several names (mpv with its script loaded twice adds an instance name)
// is one connection, and gets one Set per report.
std::map<std::string, std::string> ownerOf;
std::map<std::uint64_t, std::string> ownerQueries;  // GetNameOwner calls by cookie
bool playersListed;                                 // the bus has answered ListNames

// What the plugin knows of a player's connection: its process, once the bus has said, and
// whether it went over to its streams. It does so once it has a stream; from then on, while it
// stays on the bus, it is driven through its streams alone: its own Volume is the user's. A
// question the bus did not answer is asked again at the next report, one at a time.
struct PlayerProcess {
  pid_t process = 0;
  std::string sandbox;  // the Flatpak instance whose bus proxy the process is, if it is one
  bool throughStreams = false;
  bool asking = false;  // its process asked for, the answer not read yet
  // Its Volume before the plugin set any, asked for when the player is first seen, so that the
  // answer comes before any Set of ours. None when it would not tell.
  std::optional<double> ownVolume;
  bool askingOwnVolume = false;
  // The last two Volumes the plugin set while it saw no stream of the player, to be taken
  // back once it does; and whether the player has said meanwhile that it holds another (once
  // is enough: a later Set of ours may hide it).
  std::optional<double> volumeSet;
  std::optional<double> volumeSetBefore;
  bool volumeMoved = false;
};
std::map<std::string, PlayerProcess> playerOf;        // by the connection that owns the names
std::map<std::uint64_t, std::string> processQueries;  // GetConnectionUnixProcessID by cookie

std::optional<int> heldLevel;  // for the Volume of the players not driven through streams
struct Destination {
  const std::string* busName;  // the owning connection, or the name while it is not known
  PlayerProcess* player;       // null while the owner is not known
};
std::vector<Destination> destinations;      // reused: no allocation per report
std::vector<std::string> sandboxedPlayers;  // likewise

bool isPlayerName(const char* name) {
  return std::strncmp(name, mprisNamePrefix, sizeof mprisNamePrefix - 1) == 0;
}

void disconnect() {
  ownerOf.clear();
  ownerQueries.clear();
  playerOf.clear();
  processQueries.clear();
  playersListed = false;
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

void askProcess(const std::string& owner, PlayerProcess& player) {
  player.asking = askBus(busGetConnectionProcess, owner, onProcess, processQueries);
}

// The answer comes from the player's connection itself.
int onOwnVolume(sd_bus_message* reply, void*, sd_bus_error*) noexcept {
  const char* sender = sd_bus_message_get_sender(reply);
  const auto player = sender == nullptr ? playerOf.end() : playerOf.find(sender);
  if (player == playerOf.end()) return 0;
  player->second.askingOwnVolume = false;
  double volume = 0;
  if (!sd_bus_message_is_method_error(reply, nullptr) &&
      sd_bus_message_enter_container(reply, 'v', "d") > 0 &&
      sd_bus_message_read(reply, "d", &volume) > 0 && std::isfinite(volume)) {
    player->second.ownVolume = std::clamp(volume, 0.0, 1.0);
  }
  return 0;
}

// A player says its Volume changed: by a Set, its own knob, or (players that apply Volume as
// their stream's volume) a change of its stream.
int onPlayerProperties(sd_bus_message* message, void*, sd_bus_error*) noexcept {
  const char* sender = sd_bus_message_get_sender(message);
  const auto player = sender == nullptr ? playerOf.end() : playerOf.find(sender);
  if (player == playerOf.end() || sd_bus_message_skip(message, "s") < 0 ||
      sd_bus_message_enter_container(message, 'a', "{sv}") <= 0)
    return 0;
  while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
    const char* property = nullptr;
    double volume = 0;
    if (sd_bus_message_read(message, "s", &property) <= 0) return 0;
    if (std::strcmp(property, mprisVolume) == 0 &&
        sd_bus_message_enter_container(message, 'v', "d") > 0 &&
        sd_bus_message_read(message, "d", &volume) > 0) {
      // The answer to the Set before the last may still come in.
      const PlayerProcess& known = player->second;
      const auto isNot = [&](const std::optional<double>& set) {
        return !set || !(std::abs(volume - *set) < volumeSlack);
      };
      if (known.volumeSet && isNot(known.volumeSet) && isNot(known.volumeSetBefore))
        player->second.volumeMoved = true;
      sd_bus_message_exit_container(message);
    } else if (sd_bus_message_skip(message, "v") < 0) {
      return 0;
    }
    sd_bus_message_exit_container(message);
  }
  return 0;
}

void askOwnVolume(const std::string& owner, PlayerProcess& player) {
  player.askingOwnVolume =
      sd_bus_call_method_async(bus, nullptr, owner.c_str(), mprisObjectPath, propertiesInterface,
                               "Get", onOwnVolume, nullptr, "ss", mprisPlayerInterface,
                               mprisVolume) >= 0;
}

// A connection seen owning a player's name for the first time: which process is it, and what
// is its own Volume?
void learnOwner(const std::string& name, const char* owner) {
  ownerOf[name] = owner;
  if (playerOf.count(owner) != 0) return;
  PlayerProcess& player = playerOf[owner];
  askProcess(owner, player);
  askOwnVolume(owner, player);
}

// The players whose process the bus has not told yet (it refused, or the call could not be
// made): each asked again, unless a question is still on its way.
void askUnknownProcesses() {
  for (auto& [owner, player] : playerOf)
    if (player.process == 0 && !player.asking) askProcess(owner, player);
}

// A connection that owns no player name any more is forgotten: a connection's name is never
// used again.
void forgetUnusedOwner(const char* owner) {
  if (*owner == '\0' || std::any_of(ownerOf.begin(), ownerOf.end(),
                                    [&](const auto& entry) { return entry.second == owner; }))
    return;
  playerOf.erase(owner);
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

// Opens the connection and asks which players there are; waits for nothing.
bool startConnection() {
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
  // The match goes first so that no change after the list is missed.
  static const std::string volumeChanges = std::string("type='signal',interface='") +
                                           propertiesInterface +
                                           "',member='PropertiesChanged',path='" + mprisObjectPath +
                                           "',arg0='" + mprisPlayerInterface + "'";
  int r = sd_bus_add_match_async(bus, nullptr, ownerChanges.c_str(), onNameOwnerChanged, nullptr,
                                 nullptr);
  if (r >= 0)
    r = sd_bus_add_match_async(bus, nullptr, volumeChanges.c_str(), onPlayerProperties, nullptr,
                               nullptr);
  if (r >= 0)
    r = sd_bus_call_method_async(bus, nullptr, busDaemonName, busDaemonPath, busDaemonInterface,
                                 busListNames, onPlayerNames, nullptr, "");
  if (r >= 0) return true;
  disconnect();
  return false;
}

// Reads what the bus has sent and writes what waits to go, without waiting; false when the
// connection broke (it is then dropped).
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

void setMprisVolume(const std::string& destination, double volume) {
  sd_bus_message* message = nullptr;
  if (sd_bus_message_new_method_call(bus, &message, destination.c_str(), mprisObjectPath,
                                     propertiesInterface, "Set") >= 0 &&
      sd_bus_message_append(message, "ssv", mprisPlayerInterface, mprisVolume, "d", volume) >= 0 &&
      sd_bus_message_set_expect_reply(message, 0) >= 0)
    sd_bus_send(bus, message, nullptr);
  sd_bus_message_unref(message);
}

StreamOwner ownerOfStreams(const PlayerProcess& player) { return {player.process, player.sandbox}; }

// A Volume the plugin set before it saw the player's stream multiplies the stream's level: the
// player gets its own Volume back. Not so a player that applies Volume as its stream's volume:
// taking back would move its stream away from the level, and its Volume follows the stream
// anyway. Such a player shows itself by its stream, which opened at the Volume the plugin set
// (PulseAudio), or by saying its Volume moved when its stream opened elsewhere (PipeWire opens
// streams at full). It has said so by the time the plugin knows its stream: that takes a
// report after the one that hears of the new stream. A player that says it holds another
// Volume for any other reason (the user turned it) keeps that one.
void takeBackVolume(const std::string& busName, PlayerProcess& player) {
  if (!player.volumeSet || player.askingOwnVolume) return;  // nothing, or at a later report
  const double set = *player.volumeSet;
  const StreamOwner owner = ownerOfStreams(player);
  const bool volumeOnStream =
      streamsOpenedAtVolume(owner, set) ||
      (player.volumeSetBefore && streamsOpenedAtVolume(owner, *player.volumeSetBefore));
  if (!player.volumeMoved && !volumeOnStream)
    setMprisVolume(busName, player.ownVolume.value_or(1.0));
  player.volumeSet.reset();
  player.volumeSetBefore.reset();
  player.volumeMoved = false;
}

bool busIsBacklogged() {
  std::uint64_t unwritten = 0;
  return sd_bus_get_n_queued_write(bus, &unwritten) < 0 || unwritten > maxUnwrittenSets;
}

// The level (0..255) to every player: through its streams where it has them, else as its
// Volume, one Set per player connection; a name whose owner is not known yet gets its own.
void setVolume(int level) {
  destinations.clear();
  for (const auto& [name, owner] : ownerOf) {
    const std::string* busName = owner.empty() ? &name : &owner;
    if (std::any_of(destinations.begin(), destinations.end(),
                    [&](const Destination& known) { return *known.busName == *busName; }))
      continue;
    const auto player = owner.empty() ? playerOf.end() : playerOf.find(owner);
    destinations.push_back({busName, player == playerOf.end() ? nullptr : &player->second});
  }

  sandboxedPlayers.clear();
  for (const auto& [owner, player] : playerOf)
    if (!player.sandbox.empty()) sandboxedPlayers.push_back(player.sandbox);
  setSandboxedPlayers(sandboxedPlayers);

  const bool backlogged = busIsBacklogged();
  if (backlogged)
    heldLevel = level;
  else
    heldLevel.reset();
  for (const Destination& destination : destinations) {
    PlayerProcess* player = destination.player;
    const bool throughStreams =
        player != nullptr && player->process > 0 &&
        (player->throughStreams || (!backlogged && playsThroughStreams(ownerOfStreams(*player))));
    if (throughStreams) {
      player->throughStreams = true;
      setStreamLevel(ownerOfStreams(*player), level);
    } else if (!backlogged) {
      const double volume = static_cast<double>(level) / maximumPlayerLevel;
      setMprisVolume(*destination.busName, volume);
      if (player != nullptr) {
        player->volumeSetBefore = player->volumeSet;
        player->volumeSet = volume;
      }
    }
  }
  // The streams' levels go out first: a Volume taken back must not sound before them.
  sendStreamLevels();
  if (!backlogged)
    for (const Destination& destination : destinations)
      if (destination.player != nullptr && destination.player->throughStreams)
        takeBackVolume(*destination.busName, *destination.player);
}

// Drops the connection when the library is unloaded.
struct BusConnection {
  ~BusConnection() { disconnect(); }
} busConnection;
}  // namespace

void startWindowServices() noexcept {
  try {
    if (bus == nullptr && !startConnection()) return;
    const std::uint64_t deadline = monotonicUsec() + startWaitUsec;
    connectSoundServer(0);  // the first steps only; its answers are read below
    while (!playersListed || !ownerQueries.empty() || !processQueries.empty()) {
      const int r = sd_bus_process(bus, nullptr);
      if (r < 0) return disconnect();
      // A bus that keeps sending holds start-up no longer than one that says nothing.
      const std::uint64_t now = monotonicUsec();
      if (now >= deadline) break;
      if (r > 0) continue;
      if (sd_bus_wait(bus, deadline - now) < 0) break;
    }
    connectSoundServer(deadline);
  } catch (...) {
    disconnect();  // out of memory: the next report starts again
  }
}

void stopWindowServices() noexcept {
  const std::uint64_t deadline = monotonicUsec() + shutdownWaitUsec;
  disconnectSoundServer(deadline);
  // The last Volumes go out before the connection closes, if the bus takes them in time.
  std::uint64_t unwritten = 0;
  while (bus != nullptr && sd_bus_get_n_queued_write(bus, &unwritten) >= 0 && unwritten > 0) {
    const std::uint64_t now = monotonicUsec();
    if (now >= deadline || sd_bus_process(bus, nullptr) < 0) break;
    if (sd_bus_wait(bus, deadline - now) < 0) break;
  }
  disconnect();
}

HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
  if (className == nullptr || std::wcscmp(className, playerWindowClass) != 0 ||
      windowName != nullptr)
    return nullptr;
  try {
    // Without a connection (none yet, or it just broke) a new one is started; its answers
    // come in at later reports.
    if (bus != nullptr) readBus();  // drops a connection that broke
    if (bus == nullptr && (!startConnection() || !readBus())) return nullptr;
    askUnknownProcesses();
    readSoundServer();
    if (ownerOf.empty()) return nullptr;
    if (heldLevel) setVolume(*heldLevel);
    return &everyPlayer;
  } catch (...) {
    return nullptr;
  }
}

// Never waits: neither the Set nor a stream's volume waits for its answer, so the time-out has
// nothing to bound.
LRESULT SendMessageTimeoutW(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT /*flags*/,
                            UINT /*timeoutMs*/, PDWORD_PTR result) {
  if (result != nullptr) *result = 0;
  if (window != &everyPlayer || message != WM_USER || lParam != setVolumeRequest || bus == nullptr)
    return 0;
  // The player's scale is 0..255; MPRIS takes 0.0..1.0 and players misread values outside it.
  const auto level = static_cast<std::int32_t>(static_cast<std::uint32_t>(wParam));
  try {
    setVolume(std::clamp(level, 0, maximumPlayerLevel));
  } catch (...) {
    return 0;
  }
  return 1;
}
