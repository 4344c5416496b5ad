#pragma once
// What the media players on the session bus report, read on a connection of its own (not the
// plugin's), and their playback streams on the sound server.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A playback stream (a sink-input) on the sound server.
struct StreamReading {
  std::uint32_t index = 0;              // the server's sink-input index
  std::string application;              // its application.name
  std::vector<std::uint32_t> channels;  // its volume per channel; fullStreamVolume is full
};

struct PlayerReading {
  std::string busName;                  // its first MPRIS name
  std::vector<std::string> otherNames;  // further MPRIS names of the same connection
  std::optional<double> volume;         // empty when the player did not answer
  std::vector<StreamReading> streams;   // read only by readWithStreams
};

class PlayerView {
 public:
  PlayerView();
  ~PlayerView();
  PlayerView(const PlayerView&) = delete;
  PlayerView& operator=(const PlayerView&) = delete;

  // Every MPRIS player on the bus with its Volume, sorted by bus name; a connection that owns
  // several names is one player. Empty without a bus.
  std::vector<PlayerReading> read();
  // As read, each player with its streams on the sound server: those of the process that owns
  // its bus connection or of a descendant, in the server's order. The streams of no player go
  // to `others`, sorted by application name. No streams when no server answers.
  std::vector<PlayerReading> readWithStreams(std::vector<StreamReading>& others);
  // Whether a sound server answered the last readWithStreams.
  bool soundServerAnswered() const { return serverAnswered; }
  // Waits until NAME has an owner on the bus (or, with present false, has none any more);
  // false when the time is up first.
  bool waitForName(const std::string& name, int timeoutMs, bool present = true);
  // Sets a player's Volume, as the user turning its knob would; false when it did not answer.
  bool setVolume(const std::string& name, double volume);
  // Sets every channel of every stream of player NAME (its bus name) to VOLUME, as a desktop
  // mixer would; the number of streams set, or nothing when the server did not take it.
  std::optional<std::size_t> setStreamVolume(const std::string& name, std::uint32_t volume);

 private:
  bool connect();
  struct sd_bus* bus = nullptr;
  class SoundServer;
  std::unique_ptr<SoundServer> sound;
  bool serverAnswered = false;
};
