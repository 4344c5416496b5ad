#pragma once
// The names by which MPRIS players are reached on the session bus, and the bus daemon's own:
// shared by the plugin, the stand-in host, the benchmarks and the fake players.

// Each player owns a bus name with this prefix (instances add a suffix) and serves the object
// below with the two interfaces.
constexpr char mprisNamePrefix[] = "org.mpris.MediaPlayer2.";
constexpr char mprisObjectPath[] = "/org/mpris/MediaPlayer2";
constexpr char mprisRootInterface[] = "org.mpris.MediaPlayer2";
constexpr char mprisPlayerInterface[] = "org.mpris.MediaPlayer2.Player";
constexpr char mprisVolume[] = "Volume";  // double, 0.0 mute .. 1.0 full
constexpr char mprisPlaybackStatus[] = "PlaybackStatus";

// The bus daemon, and the interface through which properties are read, set and announced.
constexpr char busDaemonName[] = "org.freedesktop.DBus";
constexpr char busDaemonPath[] = "/org/freedesktop/DBus";
constexpr char busDaemonInterface[] = "org.freedesktop.DBus";
constexpr char busListNames[] = "ListNames";
constexpr char busGetNameOwner[] = "GetNameOwner";
constexpr char busGetConnectionProcess[] = "GetConnectionUnixProcessID";
constexpr char busNameOwnerChanged[] = "NameOwnerChanged";
constexpr char propertiesInterface[] = "org.freedesktop.DBus.Properties";
