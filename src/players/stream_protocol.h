#pragma once
// What the sound server (PulseAudio, or PipeWire's pipewire-pulse) says of a playing stream,
// and a player level as a stream volume: shared by the plugin, the stand-in host and the
// benchmarks.

#include <cstdint>

#include "players/winamp_protocol.h"

// The sink-input (or client) property naming the playing process.
constexpr char streamProcessProperty[] = "application.process.id";
// PipeWire's own name for the process at the other end of a client's socket; and what
// pipewire-pulse says of a sandboxed (Flatpak) client's streams: how it gets in, its app and
// (newer versions) its instance.
constexpr char clientSocketProcessProperty[] = "pipewire.sec.pid";
constexpr char clientAccessProperty[] = "pipewire.client.access";
constexpr char portalAppProperty[] = "pipewire.access.portal.app_id";
constexpr char portalInstanceProperty[] = "pipewire.access.portal.instance_id";

// A level as a stream volume: full (PA_VOLUME_NORM) at the top of the player's scale.
constexpr std::uint32_t fullStreamVolume = 0x10000U;
constexpr std::uint32_t streamVolumeOfLevel(int level) {
  return static_cast<std::uint32_t>(std::uint64_t{fullStreamVolume} *
                                    static_cast<std::uint64_t>(level) /
                                    std::uint64_t{maximumPlayerLevel});
}
