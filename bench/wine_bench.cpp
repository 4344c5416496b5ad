// What a talk report costs the voice client's thread on Windows, run under Wine: the plugin
// DLL loaded as the client loads it, the player a window in a process of its own that
// answers at once.
//   wine_bench.exe PLUGIN.DLL [REPORTS]     (wine_bench.exe player MAPPING: the player)
// Prints, in microseconds (median, p99, max over REPORTS calls each, the three interleaved in
// blocks of 100):
//   bare MEDIAN P99 MAX      one SendMessageW to the player's window, looked up once
//   find MEDIAN P99 MAX      one FindWindowW for the player's class, which a report makes afresh
//   report MEDIAN P99 MAX    one talk report: the look-up, the host's client ID, the volume
// and, in milliseconds, of the reports made while the player does not answer (twice 3 s):
//   hung COUNT MEDIAN P99 MAX

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "players/window_services.h"
#include "wine_check.h"

namespace {
using namespace wine_check;

struct Figures {
  double median, p99, max;
};

Figures figures(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double share) {
    return samples[static_cast<std::size_t>(share * static_cast<double>(samples.size() - 1))];
  };
  return {at(0.5), at(0.99), samples.back()};
}
}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "player") == 0) return runPlayer(argv[2]);
  if (argc < 2 || !usePlugin(argv[1])) {
    std::fprintf(stderr, "usage: %s PLUGIN.DLL [REPORTS]\n", argv[0]);
    return 2;
  }
  const long reports = argc > 2 ? std::max(100L, std::atol(argv[2])) : 10000;

  Player player(0);
  if (!player.usable() || !player.start()) return 1;
  writeSettings(std::nullopt);
  resetHost();
  Plugin plugin;
  if (!plugin.loaded()) return 1;
  plugin->setFunctionPointers(table());
  consoleOutput([&] { plugin->init(); });
  HWND window = FindWindowW(playerWindowClass, nullptr);

  // Another client starts and stops in turn: 0 and 254 on the wire, as the bare sends.
  int status = 1;
  const auto report = [&] {
    plugin->onTalkStatusChangeEvent(1, status, 0, 20);
    status = 1 - status;
  };
  const auto bare = [&] {
    SendMessageW(window, WM_USER, status == 1 ? 0 : 254, setVolumeRequest);
    status = 1 - status;
  };
  const auto time = [](const auto& call) {
    const double began = nowMs();
    call();
    return (nowMs() - began) * 1000;
  };
  for (int i = 0; i < 200; ++i) {
    report();
    bare();
  }

  const auto find = [] { FindWindowW(playerWindowClass, nullptr); };
  std::vector<double> bareUs;
  std::vector<double> findUs;
  std::vector<double> reportUs;
  for (long done = 0; done < reports; done += 100) {
    for (int i = 0; i < 100; ++i) bareUs.push_back(time(bare));
    for (int i = 0; i < 100; ++i) findUs.push_back(time(find));
    for (int i = 0; i < 100; ++i) reportUs.push_back(time(report));
  }

  // Twice a hang of 3 s, shorter than the 5 s after which a window counts as hung and
  // sends to it return at once: every report meets the full timeout.
  std::vector<double> hungMs;
  for (int hang = 0; hang < 2; ++hang) {
    if (!player.hang(3000)) return 1;
    while (player.hanging() && hungMs.size() < 1000) hungMs.push_back(time(report) / 1000);
    if (!player.answers(10000)) return 1;
  }
  consoleOutput([&] { plugin->shutdown(); });
  player.stop();

  const Figures b = figures(bareUs);
  const Figures f = figures(findUs);
  const Figures r = figures(reportUs);
  const Figures h = figures(hungMs);
  std::printf("bare %.1f %.1f %.1f\n", b.median, b.p99, b.max);
  std::printf("find %.1f %.1f %.1f\n", f.median, f.p99, f.max);
  std::printf("report %.1f %.1f %.1f\n", r.median, r.p99, r.max);
  std::printf("hung %zu %.1f %.1f %.1f\n", hungMs.size(), h.median, h.p99, h.max);
  return failureCount() == 0 ? 0 : 1;
}
