#pragma once
// The names and numbers by which a media player is reached, as the players and the bus define
// them: shared by the plugin, the stand-in host and the fake players. Builds everywhere: no
// platform header needed.

#include <cstdint>

// Windows: the player's main window, by its class; it takes a level (0..255) as the message
// WM_USER with the level in wParam and this request number in lParam.
constexpr const wchar_t* playerWindowClass = L"Winamp v1.x";
constexpr std::intptr_t setVolumeRequest = 122;
constexpr int maximumPlayerLevel = 255;

// MPRIS: each player owns a bus name with this prefix (instances add a suffix) and serves
// the object below with the two interfaces.
constexpr char mprisNamePrefix[] = "org.mpris.MediaPlayer2.";
constexpr char mprisObjectPath[] = "/org/mpris/MediaPlayer2";
constexpr char mprisRootInterface[] = "org.mpris.MediaPlayer2";
constexpr char mprisPlayerInterface[] = "org.mpris.MediaPlayer2.Player";
constexpr char mprisVolume[] = "Volume";  // double, 0.0 mute .. 1.0 full
constexpr char mprisPlaybackStatus[] = "PlaybackStatus";

// The bus daemon, and the interface through which properties are set.
constexpr char busDaemonName[] = "org.freedesktop.DBus";
constexpr char busDaemonPath[] = "/org/freedesktop/DBus";
constexpr char busDaemonInterface[] = "org.freedesktop.DBus";
constexpr char busListNames[] = "ListNames";
constexpr char busGetNameOwner[] = "GetNameOwner";
constexpr char busGetConnectionProcess[] = "GetConnectionUnixProcessID";
constexpr char busNameOwnerChanged[] = "NameOwnerChanged";
constexpr char propertiesInterface[] = "org.freedesktop.DBus.Properties";

// Sound streams: the sink-input (or client) property naming the playing process, and a level
// as a stream volume, full (PA_VOLUME_NORM) at 255.
constexpr char streamProcessProperty[] = "application.process.id";
// PipeWire's own name for the process at the other end of a client's socket; and what
// pipewire-pulse says of a sandboxed (Flatpak) client's streams: how it gets in, its app and
// (newer versions) its instance.
constexpr char clientSocketProcessProperty[] = "pipewire.sec.pid";
constexpr char clientAccessProperty[] = "pipewire.client.access";
constexpr char portalAppProperty[] = "pipewire.access.portal.app_id";
constexpr char portalInstanceProperty[] = "pipewire.access.portal.instance_id";
constexpr std::uint32_t fullStreamVolume = 0x10000U;
constexpr std::uint32_t streamVolumeOfLevel(int level) {
  return static_cast<std::uint32_t>(std::uint64_t{fullStreamVolume} *
                                    static_cast<std::uint64_t>(level) /
                                    std::uint64_t{maximumPlayerLevel});
}
