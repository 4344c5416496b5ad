#include "players/mpris_volume.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>

#include "players/mpris_protocol.h"

namespace {
// Volumes that differ by less are the same (players round them).
constexpr double volumeSlack = 0.001;

struct PlayerVolume {
  std::optional<double> own;  // none when the player would not tell
  bool askingOwn = false;
  // The last two Volumes the plugin set (the answer to the one before may still come in), and
  // whether the player has said since that it holds another (once is enough: a later Set of
  // ours may hide it).
  std::optional<double> set;
  std::optional<double> setBefore;
  bool moved = false;
};
std::map<std::string, PlayerVolume> volumeOf;  // by the player's connection

PlayerVolume* volumeOfSender(sd_bus_message* message) {
  const char* sender = sd_bus_message_get_sender(message);
  const auto found = sender == nullptr ? volumeOf.end() : volumeOf.find(sender);
  return found == volumeOf.end() ? nullptr : &found->second;
}

// sd-bus calls these from C: nothing may unwind through them.
int onOwnVolume(sd_bus_message* reply, void*, sd_bus_error*) noexcept {
  PlayerVolume* player = volumeOfSender(reply);
  if (player == nullptr) return 0;
  player->askingOwn = false;
  double volume = 0;
  if (!sd_bus_message_is_method_error(reply, nullptr) &&
      sd_bus_message_enter_container(reply, 'v', "d") > 0 &&
      sd_bus_message_read(reply, "d", &volume) > 0 && std::isfinite(volume)) {
    player->own = std::clamp(volume, 0.0, 1.0);
  }
  return 0;
}

// A player says its Volume changed: by a Set, its own knob, or (players that apply Volume as
// their stream's volume) a change of its stream.
int onPlayerProperties(sd_bus_message* message, void*, sd_bus_error*) noexcept {
  PlayerVolume* player = volumeOfSender(message);
  if (player == nullptr || sd_bus_message_skip(message, "s") < 0 ||
      sd_bus_message_enter_container(message, 'a', "{sv}") <= 0)
    return 0;
  while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
    const char* property = nullptr;
    double volume = 0;
    if (sd_bus_message_read(message, "s", &property) <= 0) return 0;
    if (std::strcmp(property, mprisVolume) == 0 &&
        sd_bus_message_enter_container(message, 'v', "d") > 0 &&
        sd_bus_message_read(message, "d", &volume) > 0) {
      const auto isNot = [&](const std::optional<double>& set) {
        return !set || !(std::abs(volume - *set) < volumeSlack);
      };
      if (player->set && isNot(player->set) && isNot(player->setBefore)) player->moved = true;
      sd_bus_message_exit_container(message);
    } else if (sd_bus_message_skip(message, "v") < 0) {
      return 0;
    }
    sd_bus_message_exit_container(message);
  }
  return 0;
}

void sendVolumeSet(sd_bus* bus, const std::string& destination, double volume) {
  sd_bus_message* message = nullptr;
  if (sd_bus_message_new_method_call(bus, &message, destination.c_str(), mprisObjectPath,
                                     propertiesInterface, "Set") >= 0 &&
      sd_bus_message_append(message, "ssv", mprisPlayerInterface, mprisVolume, "d", volume) >= 0 &&
      sd_bus_message_set_expect_reply(message, 0) >= 0)
    sd_bus_send(bus, message, nullptr);
  sd_bus_message_unref(message);
}
}  // namespace

int watchPlayerVolumes(sd_bus* bus) {
  static const std::string volumeChanges = std::string("type='signal',interface='") +
                                           propertiesInterface +
                                           "',member='PropertiesChanged',path='" + mprisObjectPath +
                                           "',arg0='" + mprisPlayerInterface + "'";
  return sd_bus_add_match_async(bus, nullptr, volumeChanges.c_str(), onPlayerProperties, nullptr,
                                nullptr);
}

void askOwnVolume(sd_bus* bus, const std::string& connection) {
  volumeOf[connection].askingOwn =
      sd_bus_call_method_async(bus, nullptr, connection.c_str(), mprisObjectPath,
                               propertiesInterface, "Get", onOwnVolume, nullptr, "ss",
                               mprisPlayerInterface, mprisVolume) >= 0;
}

void forgetPlayerVolume(const std::string& connection) { volumeOf.erase(connection); }

void forgetPlayerVolumes() { volumeOf.clear(); }

void setMprisVolume(sd_bus* bus, const std::string& destination, double volume) {
  sendVolumeSet(bus, destination, volume);
  const auto player = volumeOf.find(destination);
  if (player == volumeOf.end()) return;
  player->second.setBefore = player->second.set;
  player->second.set = volume;
}

void takeBackVolume(sd_bus* bus, const std::string& connection, const StreamOwner& streams) {
  const auto found = volumeOf.find(connection);
  if (found == volumeOf.end()) return;
  PlayerVolume& player = found->second;
  if (!player.set || player.askingOwn) return;  // nothing, or at a later report
  const bool volumeOnStream =
      streamsOpenedAtVolume(streams, *player.set) ||
      (player.setBefore && streamsOpenedAtVolume(streams, *player.setBefore));
  if (!player.moved && !volumeOnStream) sendVolumeSet(bus, connection, player.own.value_or(1.0));
  player.set.reset();
  player.setBefore.reset();
  player.moved = false;
}
