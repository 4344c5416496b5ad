#pragma once
// A player's own MPRIS Volume, for each player connection on the bus: what it held before the
// plugin set any, the last Volumes the plugin set while it saw no stream of the player, and
// whether the player said meanwhile that it holds another. Kept from the answers to Get and
// from the players' PropertiesChanged signals, read with the rest of the bus.

#include <systemd/sd-bus.h>

#include <string>

#include "players/sound_streams.h"

// Follows every player's Volume changes from now on; negative on failure (sd-bus's errno).
int watchPlayerVolumes(sd_bus* bus);
// A player connection seen for the first time: its Volume before the plugin sets any is asked
// for now, so that the answer comes before any Set of ours.
void askOwnVolume(sd_bus* bus, const std::string& connection);
void forgetPlayerVolume(const std::string& connection);
void forgetPlayerVolumes();

// Sets the player's Volume (0..1) without waiting for an answer; remembered for a take-back
// when `destination` is a player connection (not a name whose owner is not known yet).
void setMprisVolume(sd_bus* bus, const std::string& destination, double volume);
// Once a player is driven through its streams: a Volume the plugin set before it saw them
// multiplies the stream's level, so the player gets its own Volume back. Not so a player that
// applies Volume as its stream's volume: taking back would move its stream away from the level,
// and its Volume follows the stream anyway. Such a player shows itself by its stream, which
// opened at the Volume the plugin set (PulseAudio), or by saying its Volume moved when its
// stream opened elsewhere (PipeWire opens streams at full). It has said so by the time the
// plugin knows its stream: that takes a report after the one that hears of the new stream. A
// player that says it holds another Volume for any other reason (the user turned it) keeps it.
void takeBackVolume(sd_bus* bus, const std::string& connection, const StreamOwner& streams);
