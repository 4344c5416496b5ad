#pragma once
// The MPRIS players on the D-Bus session bus: every name under the MPRIS prefix, the
// connection that owns it, that connection's process (and Flatpak sandbox), and the player's
// own Volume. What the plugin knows is kept up to date from the bus's NameOwnerChanged and
// PropertiesChanged signals, read without waiting at each report; only start-up waits, briefly,
// for the first answers. A Volume Set goes out without expecting a reply.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "players/sound_streams.h"

// What the plugin knows of a player's connection: its process, once the bus has said, and
// whether it went over to its streams. It does so once it has a stream; from then on, while it
// stays on the bus, it is driven through its streams alone: its own Volume is the user's. A
// question the bus did not answer is asked again at the next report, one at a time.
struct MprisPlayer {
  pid_t process = 0;
  std::string sandbox;  // the Flatpak instance whose bus proxy the process is, if it is one
  bool throughStreams = false;
  bool asking = false;  // its process asked for, the answer not read yet
};

// Where a report's level goes: one per player connection, which may own several names.
struct PlayerDestination {
  const std::string* busName;  // the owning connection, or the name while it is not known
  MprisPlayer* player;         // null while the owner is not known
};

bool busConnected();
// Opens the connection and asks which players there are; waits for nothing.
bool connectBus();
// Start-up: reads the answers until every player and its process is known, or the deadline;
// false when the connection broke (it is then dropped).
bool waitForPlayers(std::uint64_t deadlineUsec);
// Reads what the bus has sent and writes what waits to go, without waiting; false when the
// connection broke (it is then dropped).
bool readBus();
// The players whose process the bus has not told yet (it refused, or the call could not be
// made): each asked again, unless a question is still on its way.
void askUnknownProcesses();
// Shut-down: lets the last Volumes go out, until the deadline at the latest, and disconnects.
void disconnectBus(std::uint64_t deadlineUsec);

// Whether the bus has more Sets unwritten than it should take (its daemon not keeping up, or
// stopped). Then the level is held instead of queued, the newest in place of the one before,
// until a report finds the bus ready again; the hold ends with the connection.
bool holdLevelWhileBacklogged(int level);
std::optional<int> levelHeldBack();

// Whether the bus has told of any player name.
bool hasPlayers();
// Every player connection once, a name whose owner is not known yet on its own. Valid until
// the next call or the next reading of the bus.
const std::vector<PlayerDestination>& playerDestinations();
// The sandbox instances of the players, for the sound streams' rule on sandboxed streams.
const std::vector<std::string>& sandboxedPlayers();
StreamOwner ownerOfStreams(const MprisPlayer& player);
// From now on the player is driven through its streams alone.
void driveThroughStreams(MprisPlayer& player);
// The MPRIS Volume (0..1), and its take-back once the player is driven through its streams
// (mpris_volume.h says when).
void setPlayerVolume(const PlayerDestination& destination, double volume);
void takeBackPlayerVolume(const PlayerDestination& destination);
