#pragma once
// The built plugin library as the voice client loads it: opened with every export resolved
// (PluginLibrary), the API version checked, the simulated host's table passed, init. Standard
// output is muted around the calls that print, so that a benchmark's own output stays clean.

#include <cstdint>
#include <vector>

#include "players/monotonic_clock.h"
#include "plugin_library.h"

struct LoadedPlugin {
  PluginLibrary library;
  const PluginExports& exports() const { return library.exports(); }
};

// The client the simulated host reports as our own on connection 1.
constexpr std::uint16_t ownClient = 7;

// The one monotonic clock, signed as the benchmarks' samples are.
inline std::int64_t monotonicNanoseconds() { return static_cast<std::int64_t>(monotonicNsec()); }
void pause(long microseconds);

// Opens and resolves; on failure says why on standard error.
bool openPlugin(const char* file, LoadedPlugin& plugin);
// Hands over the host table and calls init. The table answers getClientID without the
// simulated host's bookkeeping (a description and a record of every call), which is the
// host's cost, not the plugin's.
bool startPlugin(LoadedPlugin& plugin);
// Shut-down and unload.
void closePlugin(LoadedPlugin& plugin);

// Another client on connection 1 starts (status 1) and stops (0) talking in turn; report()
// returns what the plugin sends for it, in the bench's own terms: LOWERED while the other
// client talks, RESTORED when it stops.
template <typename Volume>
struct AlternatingTalker {
  LoadedPlugin& plugin;
  Volume lowered;
  Volume restored;
  int status = 1;
  Volume report() {
    constexpr std::uint16_t otherClient = 5;
    plugin.exports().onTalkStatusChangeEvent(1, status, 0, otherClient);
    const Volume sent = status == 1 ? lowered : restored;
    status ^= 1;
    return sent;
  }
  // Each of COUNT reports' time on the calling thread, GAP microseconds apart.
  std::vector<std::int64_t> timedReports(std::size_t count, long gapMicroseconds) {
    std::vector<std::int64_t> samples(count);
    for (std::int64_t& sample : samples) {
      const std::int64_t start = monotonicNanoseconds();
      report();
      sample = monotonicNanoseconds() - start;
      pause(gapMicroseconds);
    }
    return samples;
  }
};

struct Spread {
  double median;
  double p99;
};
Spread spreadOf(std::vector<std::int64_t> samples);
// One line: NAME MEDIAN_NS P99_NS MAX_NS SAMPLES.
void printFigure(const char* name, const std::vector<std::int64_t>& samples);
