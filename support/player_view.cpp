/*
 * Reads and sets media players' volumes in two ways: MPRIS players on the session bus through
 * sd-bus, and per-stream volumes on the sound server through libpulse. PlayerView holds one bus
 * connection, reopened lazily by connect, and a SoundServer that runs its own main loop. read
 * groups bus names by their owning connection. readWithStreams also assigns each server stream to
 * players, either by sandbox instance or by process ancestry, and leaves the unmatched streams in
 * others; setStreamVolume reads again, then sets the matched streams. Every bus and server request
 * is bounded by half a second.
 */
#include "player_view.h"

#include <pulse/pulseaudio.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>

#include "players/monotonic_clock.h"
#include "players/mpris_protocol.h"
#include "players/process_tree.h"
#include "players/sandboxes.h"
#include "players/stream_protocol.h"

namespace {
// Each bus method call waits at most half a second; connect sets this when it opens the bus.
constexpr std::uint64_t answerTimeoutUsec = 500 * 1000;
// The whole wait for one sound-server connect or request, counted from its start.
constexpr std::uint64_t serverTimeoutUsec = 500 * 1000;

// Lists the bus names that carry the MPRIS prefix, sorted so readings come out in name order;
// empty when the listing fails. Each name is copied before the reply is released, because its text
// lives inside the reply.
std::vector<std::string> playerNames(sd_bus* bus) {
  std::vector<std::string> names;
  sd_bus_message* reply = nullptr;
  if (sd_bus_call_method(bus, busDaemonName, busDaemonPath, busDaemonInterface, busListNames,
                         nullptr, &reply, "") < 0)
    return names;
  const char* name = nullptr;
  if (sd_bus_message_enter_container(reply, 'a', "s") >= 0)
    while (sd_bus_message_read(reply, "s", &name) > 0)
      if (std::strncmp(name, mprisNamePrefix, sizeof mprisNamePrefix - 1) == 0)
        names.emplace_back(name);
  sd_bus_message_unref(reply);
  std::sort(names.begin(), names.end());
  return names;
}

// The unique connection that owns a name; names with one owner belong to one player.
std::string ownerOf(sd_bus* bus, const std::string& name) {
  sd_bus_message* reply = nullptr;
  const char* owner = nullptr;
  std::string found = name;  // gone meanwhile: a player of its own
  if (sd_bus_call_method(bus, busDaemonName, busDaemonPath, busDaemonInterface, busGetNameOwner,
                         nullptr, &reply, "s", name.c_str()) >= 0 &&
      sd_bus_message_read(reply, "s", &owner) > 0)
    found = owner;
  sd_bus_message_unref(reply);
  return found;
}

// The player's Volume property, or nothing when the bus cannot read it.
std::optional<double> volumeOf(sd_bus* bus, const std::string& name) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  double volume = 0;
  const int r = sd_bus_get_property_trivial(
      bus, name.c_str(), mprisObjectPath, mprisPlayerInterface, mprisVolume, &error, 'd', &volume);
  sd_bus_error_free(&error);
  if (r < 0) return std::nullopt;
  return volume;
}

// 0 when the bus cannot say which process owns the connection.
std::uint32_t processOf(sd_bus* bus, const std::string& owner) {
  sd_bus_message* reply = nullptr;
  std::uint32_t pid = 0;
  if (sd_bus_call_method(bus, busDaemonName, busDaemonPath, busDaemonInterface,
                         busGetConnectionProcess, nullptr, &reply, "s", owner.c_str()) < 0 ||
      sd_bus_message_read(reply, "u", &pid) <= 0)
    pid = 0;
  sd_bus_message_unref(reply);
  return pid;
}

// The process a property names, 0 when it names none.
std::uint32_t processIn(const pa_proplist* properties, const char* name) {
  const char* pid = pa_proplist_gets(properties, name);
  // A value of "1234" gives 1234, while a missing property or a text that is no number gives 0.
  return pid != nullptr ? static_cast<std::uint32_t>(std::strtoul(pid, nullptr, 10)) : 0U;
}

struct ServerStream {
  StreamReading reading;
  std::uint32_t processId = 0;  // application.process.id, 0 when it names none
  std::string app;              // the sandboxed app, where PipeWire names it
  bool sandboxed = false;       // as PipeWire says
};
}  // namespace

// A blocking libpulse client on a main loop of its own: every request waits at most
// serverTimeoutUsec, and a server that does not answer in time is dropped and connected again
// at the next request.
class PlayerView::SoundServer {
 public:
  SoundServer() : loop(pa_mainloop_new()) {}
  ~SoundServer() {
    // The context is dropped before its main loop is freed, because the context runs on that loop.
    drop();
    pa_mainloop_free(loop);
  }
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  // Each stream with its process: its own, else its client's (a client that plays through
  // PipeWire's own interface names its process only there).
  std::optional<std::vector<ServerStream>> streams() {
    if (!connect()) return std::nullopt;
    struct Listing {
      std::map<std::uint32_t, std::uint32_t> clientProcesses;
      std::vector<ServerStream> found;
    } listing;
    // A nonzero eol marks the end of the list and carries no entry.
    const auto eachClient = [](pa_context*, const pa_client_info* info, int eol, void* data) {
      if (eol != 0 || info == nullptr) return;
      std::uint32_t process = processIn(info->proplist, streamProcessProperty);
      if (process == 0) process = processIn(info->proplist, clientSocketProcessProperty);
      static_cast<Listing*>(data)->clientProcesses[info->index] = process;
    };
    const auto each = [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
      if (eol != 0 || info == nullptr) return;
      auto& listing = *static_cast<Listing*>(data);
      ServerStream stream;
      stream.reading.index = info->index;
      const char* name = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_NAME);
      stream.reading.application = name != nullptr ? name : "";
      for (std::uint8_t c = 0; c < info->volume.channels; ++c)
        stream.reading.channels.push_back(info->volume.values[c]);
      stream.processId = processIn(info->proplist, streamProcessProperty);
      const char* app = pa_proplist_gets(info->proplist, portalAppProperty);
      const char* access = pa_proplist_gets(info->proplist, clientAccessProperty);
      stream.app = app != nullptr ? app : "";
      stream.sandboxed =
          app != nullptr || (access != nullptr && std::strcmp(access, "flatpak") == 0);
      // Falls back to the process of the stream's client, which the first listing recorded.
      const auto client = listing.clientProcesses.find(info->client);
      if (stream.processId == 0 && client != listing.clientProcesses.end())
        stream.processId = client->second;
      listing.found.push_back(std::move(stream));
    };
    // Clients are listed first, and finish waits for the whole listing, so every lookup of a
    // stream's client finds the map complete. A failure in either listing yields no streams at
    // all.
    if (!finish(pa_context_get_client_info_list(context, eachClient, &listing)) ||
        !finish(pa_context_get_sink_input_info_list(context, each, &listing)))
      return std::nullopt;
    return listing.found;
  }

  // Every channel gets the same volume: a stream read with two channels has both set to volume.
  bool setVolume(std::uint32_t index, std::size_t channels, std::uint32_t volume) {
    if (!connect()) return false;
    pa_cvolume levels;
    pa_cvolume_set(&levels, static_cast<unsigned>(channels), volume);
    return finish(pa_context_set_sink_input_volume(context, index, &levels, nullptr, nullptr));
  }

 private:
  bool connect() {
    // A ready context is reused; anything else is torn down and built again.
    if (context != nullptr && pa_context_get_state(context) == PA_CONTEXT_READY) return true;
    drop();
    context = pa_context_new(pa_mainloop_get_api(loop), "duckvolt-host");
    if (context == nullptr) return false;
    // Only the server PULSE_SERVER (or the desktop) names: never start one.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        !iterateUntil([&] {
          // Waits until the context either fails or becomes ready; afterwards only ready counts as
          // connected.
          return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) ||
                 pa_context_get_state(context) == PA_CONTEXT_READY;
        }) ||
        pa_context_get_state(context) != PA_CONTEXT_READY) {
      drop();
      return false;
    }
    return true;
  }

  void drop() {
    if (context == nullptr) return;
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
  }

  // The deadline is fixed before the loop, so however many passes it takes, the whole wait stays
  // within serverTimeoutUsec. Returns false on timeout or on a loop error.
  bool iterateUntil(const std::function<bool()>& done) {
    const std::uint64_t deadline = monotonicUsec() + serverTimeoutUsec;
    while (!done()) {
      const std::uint64_t now = monotonicUsec();
      if (now >= deadline || pa_mainloop_prepare(loop, static_cast<int>(deadline - now)) < 0 ||
          pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
        return false;
    }
    return true;
  }

  // A null operation means the request was never sent, and an unfinished one is cancelled. In
  // either case, and also when the context is no longer ready, the connection is dropped so the
  // next request reconnects.
  bool finish(pa_operation* operation) {
    if (operation == nullptr) {
      drop();
      return false;
    }
    const bool done =
        iterateUntil([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    if (!done) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    if (!done || pa_context_get_state(context) != PA_CONTEXT_READY) {
      drop();
      return false;
    }
    return true;
  }

  pa_mainloop* loop;
  pa_context* context = nullptr;
};

PlayerView::PlayerView() : sound(std::make_unique<SoundServer>()) {}
PlayerView::~PlayerView() { sd_bus_flush_close_unref(bus); }

// Reuses an open bus, else opens the user's session bus again; bus stays null when that fails.
bool PlayerView::connect() {
  if (bus != nullptr && sd_bus_is_open(bus) > 0) return true;
  bus = sd_bus_flush_close_unref(bus);
  if (sd_bus_open_user(&bus) < 0) {
    bus = nullptr;
    return false;
  }
  sd_bus_set_method_call_timeout(bus, answerTimeoutUsec);
  return true;
}

// Names that share an owner fold into the reading of the first name in sorted order: if A and B
// are owned by one connection, there is one reading for A, with B among its other names.
std::vector<PlayerReading> PlayerView::read() {
  std::vector<PlayerReading> readings;
  if (!connect()) return readings;
  std::map<std::string, std::size_t> playerOfOwner;
  for (const std::string& name : playerNames(bus)) {
    const auto [known, added] = playerOfOwner.emplace(ownerOf(bus, name), readings.size());
    if (added)
      readings.push_back({name, {}, volumeOf(bus, name), {}});
    else
      readings[known->second].otherNames.push_back(name);
  }
  return readings;
}

std::vector<PlayerReading> PlayerView::readWithStreams(std::vector<StreamReading>& others) {
  others.clear();
  // Reset first, so an unreachable bus also reports that the server did not answer.
  serverAnswered = false;
  std::vector<PlayerReading> readings;
  if (!connect()) return readings;
  std::map<std::string, std::size_t> playerOfOwner;
  std::map<std::uint32_t, std::size_t> playerOfProcess;
  std::map<std::string, std::size_t> playerOfSandbox;  // by the instance of its bus proxy
  for (const std::string& name : playerNames(bus)) {
    const std::string owner = ownerOf(bus, name);
    const auto [known, added] = playerOfOwner.emplace(owner, readings.size());
    if (!added) {
      readings[known->second].otherNames.push_back(name);
      continue;
    }
    // When ownerOf fell back to the name itself, no connection owns the name, so there is no
    // process to look up.
    const std::uint32_t pid = owner != name ? processOf(bus, owner) : 0;
    if (pid != 0) playerOfProcess.emplace(pid, readings.size());
    if (const auto sandbox = pid != 0 ? sandboxOfProcess(static_cast<pid_t>(pid)) : std::nullopt)
      playerOfSandbox.emplace(sandbox->instance, readings.size());
    readings.push_back({name, {}, volumeOf(bus, name), {}});
  }
  const std::optional<std::vector<ServerStream>> streams = sound->streams();
  serverAnswered = streams.has_value();
  if (!streams) return readings;
  // Running sandboxes are listed only when some player lives in one.
  const std::vector<SandboxInstance> sandboxes =
      playerOfSandbox.empty() ? std::vector<SandboxInstance>{} : runningSandboxes();
  for (const ServerStream& stream : *streams) {
    // A sandboxed stream's PID is one inside its sandbox: it is a player's when every
    // instance with a process of that PID (of the app PipeWire names, if it does) is that
    // player's, as the plugin has it.
    // Several instances of players may have it: it is shown with each of them.
    std::vector<std::size_t> players;
    const auto inside = static_cast<pid_t>(stream.processId);
    // When no instance has the process, players stays empty and the process tree decides.
    for (const std::string& instance : instancesWithProcess(sandboxes, inside, stream.app, "")) {
      const auto found = playerOfSandbox.find(instance);
      if (found == playerOfSandbox.end()) {
        players.clear();
        break;
      }
      players.push_back(found->second);
    }
    // Else up the process tree from the stream's process to a player's, or to the top.
    for (const pid_t pid : processLineage(inside)) {
      // The tree walk is skipped for a stream already placed, and for a sandboxed stream, whose
      // PID means nothing outside its sandbox. The first ancestor that belongs to a player ends
      // the walk on the next pass: a stream of process 500 whose parent 400 is a player goes to
      // that player.
      if (!players.empty() || stream.sandboxed) break;
      const auto found = playerOfProcess.find(static_cast<std::uint32_t>(pid));
      if (found != playerOfProcess.end()) players.push_back(found->second);
    }
    // A stream goes to every player found, and goes to others only when none was found.
    for (const std::size_t player : players) readings[player].streams.push_back(stream.reading);
    if (players.empty()) others.push_back(stream.reading);
  }
  // Streams within a player are sorted by server index; others are sorted by application name,
  // then by index.
  for (PlayerReading& reading : readings)
    std::sort(reading.streams.begin(), reading.streams.end(),
              [](const StreamReading& a, const StreamReading& b) { return a.index < b.index; });
  std::sort(others.begin(), others.end(), [](const StreamReading& a, const StreamReading& b) {
    return a.application != b.application ? a.application < b.application : a.index < b.index;
  });
  return readings;
}

// Matches name against each player's main name and other names, and sets every stream of a
// matching player. Returns nothing on the first failed set, leaving the streams set before it
// changed. Returns 0 when no stream matched, which includes the case where the bus or the server
// could not be read.
std::optional<std::size_t> PlayerView::setStreamVolume(const std::string& name,
                                                       std::uint32_t volume) {
  std::vector<StreamReading> others;
  std::size_t set = 0;
  for (const PlayerReading& player : readWithStreams(others)) {
    if (player.busName != name && std::find(player.otherNames.begin(), player.otherNames.end(),
                                            name) == player.otherNames.end())
      continue;
    for (const StreamReading& stream : player.streams) {
      if (!sound->setVolume(stream.index, stream.channels.size(), volume)) return std::nullopt;
      ++set;
    }
  }
  return set;
}

// Polls every 10 ms until the name is present, or absent when present is false. With a timeoutMs
// of 100 it checks 11 times, and each check's bus calls add their own time.
bool PlayerView::waitForName(const std::string& name, int timeoutMs, bool present) {
  for (int waited = 0; waited <= timeoutMs; waited += 10) {
    if (connect()) {
      const std::vector<std::string> names = playerNames(bus);
      if ((std::find(names.begin(), names.end(), name) != names.end()) == present) return true;
    }
    const timespec tenMs{0, 10 * 1000 * 1000};
    nanosleep(&tenMs, nullptr);
  }
  return false;
}

// Writes the MPRIS Volume property as given, with no range check here; returns false when the bus
// cannot be reached or the call fails.
bool PlayerView::setVolume(const std::string& name, double volume) {
  if (!connect()) return false;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int r = sd_bus_set_property(bus, name.c_str(), mprisObjectPath, mprisPlayerInterface,
                                    mprisVolume, &error, "d", volume);
  sd_bus_error_free(&error);
  return r >= 0;
}
