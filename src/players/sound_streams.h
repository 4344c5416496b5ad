#pragma once
// The players' playback streams on the sound server (PulseAudio, or PipeWire's
// pipewire-pulse; libpulse speaks to both). Everything runs on the caller's thread and only
// start-up and shut-down wait, each no longer than the deadline it is given: the talk reports
// read what the server sent and write their requests without waiting.

#include <sys/types.h>

#include <cstdint>

#include "players/stream_owners.h"

// Whose streams they are, stream_owners.h says.

// Connects (unless an attempt failed less than a moment ago) and waits, until the deadline at
// the latest, for the server's list of streams.
void connectSoundServer(std::uint64_t deadlineUsec);
// Reads what the server sent since the last call. Without a connection (none yet, or the
// server went away) it starts a new one, which answers at later calls.
void readSoundServer();
// Whether the owner plays a stream that takes a volume.
bool playsThroughStreams(const StreamOwner& owner);
// Whether the owner plays streams and each of them opened at this MPRIS Volume (0..1) as a
// player that applies Volume as its stream's volume maps it: straight or as an amplitude.
bool streamsOpenedAtVolume(const StreamOwner& owner, double volume);
// Gives each stream of the owner the level (0..255, clamped already) on
// every channel, at once. Only while a stream has many requests unanswered (a server that
// stopped answering) does its newest level wait, in place of an older waiting one.
void setStreamLevel(const StreamOwner& owner, int level);
// Writes the requests made so far to the server, without waiting.
void sendStreamLevels();
// Waits, until the deadline at the latest, for the server to confirm the requests in flight,
// then disconnects.
void disconnectSoundServer(std::uint64_t deadlineUsec);
