/*
 * Reads and sets MPRIS players on the user's session bus through one sd-bus connection, which
 * PlayerView opens on demand and reopens once it has closed. Each public method first calls
 * connect, then makes blocking method calls, each bounded by a 500 ms answer timeout. read lists
 * the bus names that carry the MPRIS prefix, groups them by the connection that owns them, and
 * asks each group's first name for its Volume. waitForName polls the same name list every 10 ms.
 */
#include "player_view.h"

#include <systemd/sd-bus.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/window_services.h"

namespace {
// Half a second, in microseconds as sd-bus expects, so a player that never answers holds up one
// call by this much.
constexpr std::uint64_t answerTimeoutUsec = 500 * 1000;

std::vector<std::string> playerNames(sd_bus* bus) {
  std::vector<std::string> names;
  sd_bus_message* reply = nullptr;
  // When ListNames fails, the list comes back empty, so callers see no player rather than an
  // error.
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "ListNames", nullptr, &reply, "") < 0)
    return names;
  const char* name = nullptr;
  if (sd_bus_message_enter_container(reply, 'a', "s") >= 0)
    while (sd_bus_message_read(reply, "s", &name) > 0)
      if (std::strncmp(name, mprisNamePrefix, sizeof mprisNamePrefix - 1) == 0)
        names.emplace_back(name);
  sd_bus_message_unref(reply);
  // Sorting makes a connection's alphabetically first name its reading's busName, and gives read a
  // stable order.
  std::sort(names.begin(), names.end());
  return names;
}

std::string ownerOf(sd_bus* bus, const std::string& name) {
  sd_bus_message* reply = nullptr;
  const char* owner = nullptr;
  // When GetNameOwner fails, the name stands as its own owner, so read still gives it a reading of
  // its own.
  std::string found = name;  // gone meanwhile: a player of its own
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "GetNameOwner", nullptr, &reply, "s",
                         name.c_str()) >= 0 &&
      sd_bus_message_read(reply, "s", &owner) > 0)
    found = owner;
  sd_bus_message_unref(reply);
  return found;
}

std::optional<double> volumeOf(sd_bus* bus, const std::string& name) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  double volume = 0;
  const int r =
      sd_bus_get_property_trivial(bus, name.c_str(), "/org/mpris/MediaPlayer2",
                                  "org.mpris.MediaPlayer2.Player", "Volume", &error, 'd', &volume);
  // The error is freed on both paths; only the return value decides whether there is a volume.
  sd_bus_error_free(&error);
  if (r < 0) return std::nullopt;
  return volume;
}
}  // namespace

PlayerView::PlayerView() = default;
PlayerView::~PlayerView() { sd_bus_flush_close_unref(bus); }

bool PlayerView::connect() {
  // An open connection is reused. A closed one is flushed, closed and released, and
  // sd_bus_flush_close_unref returns null, so bus is cleared before a new connection is opened.
  if (bus != nullptr && sd_bus_is_open(bus) > 0) return true;
  bus = sd_bus_flush_close_unref(bus);
  if (sd_bus_open_user(&bus) < 0) {
    bus = nullptr;
    return false;
  }
  sd_bus_set_method_call_timeout(bus, answerTimeoutUsec);
  return true;
}

std::vector<PlayerReading> PlayerView::read() {
  std::vector<PlayerReading> readings;
  if (!connect()) return readings;
  // Maps each owning connection to the index of its reading. Example: names a and b both owned by
  // :1.42 give one reading with busName a and otherNames {b}; only a is asked for its Volume.
  std::map<std::string, std::size_t> playerOfOwner;
  for (const std::string& name : playerNames(bus)) {
    const auto [known, added] = playerOfOwner.emplace(ownerOf(bus, name), readings.size());
    if (added)
      readings.push_back({name, {}, volumeOf(bus, name)});
    else
      readings[known->second].otherNames.push_back(name);
  }
  return readings;
}

bool PlayerView::waitForName(const std::string& name, int timeoutMs, bool present) {
  // Each round adds the time of the calls to its 10 ms of sleep, so the real wait can run past
  // timeoutMs. A round in which connect fails counts as one without the name.
  for (int waited = 0; waited <= timeoutMs; waited += 10) {
    if (connect()) {
      const std::vector<std::string> names = playerNames(bus);
      // Succeeds when the name's presence matches present: found when waiting for it to appear,
      // absent when waiting for it to go.
      if ((std::find(names.begin(), names.end(), name) != names.end()) == present) return true;
    }
    const timespec tenMs{0, 10 * 1000 * 1000};
    nanosleep(&tenMs, nullptr);
  }
  return false;
}

bool PlayerView::setVolume(const std::string& name, double volume) {
  if (!connect()) return false;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int r = sd_bus_set_property(bus, name.c_str(), "/org/mpris/MediaPlayer2",
                                    "org.mpris.MediaPlayer2.Player", "Volume", &error, "d", volume);
  sd_bus_error_free(&error);
  return r >= 0;
}
