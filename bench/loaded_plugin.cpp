/*
 * Loads the plugin library with every export resolved and its API version checked as 11, then
 * hands it the simulated host's table and calls init. The table's getClientID is swapped for a
 * bare answer. Standard output is muted around init and shutdown. Callers go openPlugin, then
 * startPlugin, then closePlugin. The file also has the sleep between samples and the median and
 * 99th-percentile figures.
 */
#include "loaded_plugin.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "simulated_host.h"

namespace {
HostStatus answerOwnClient(ConnectionId, ClientId* result) {
  *result = ownClient;
  return 0;
}

template <typename Call>
void withStdoutMuted(Call call) {
  // Flushed first, so that output already buffered reaches the real standard output, not
  // /dev/null.
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  // If either descriptor cannot be had, output stays unmuted and the call still runs.
  if (saved >= 0 && null >= 0) dup2(null, STDOUT_FILENO);
  call();
  std::fflush(stdout);
  if (saved >= 0) {
    dup2(saved, STDOUT_FILENO);
    close(saved);
  }
  if (null >= 0) close(null);
}
}  // namespace

bool openPlugin(const char* file, LoadedPlugin& plugin) {
  if (!plugin.library.load(file)) {
    if (!plugin.library.isOpen())
      std::fprintf(stderr, "cannot load %s: %s\n", file, plugin.library.openError().c_str());
    else
      std::fprintf(stderr, "%s lacks %s\n", file, plugin.library.missing().front().c_str());
    // Unloads as well when the file opened but lacks an export, so no half-resolved library stays
    // open.
    plugin.library.unload();
    return false;
  }
  if (plugin.exports().apiVersion() != 11) {
    std::fprintf(stderr, "%s has API version %d, not 11\n", file, plugin.exports().apiVersion());
    return false;
  }
  return true;
}

bool startPlugin(LoadedPlugin& plugin) {
  simhost::reset();
  HostFunctions table = simhost::table();
  table.getClientID = answerOwnClient;
  int status = 0;
  withStdoutMuted([&] {
    plugin.exports().setFunctionPointers(table);
    status = plugin.exports().init();
  });
  if (status != 0) std::fprintf(stderr, "init returned %d\n", status);
  return status == 0;
}

void closePlugin(LoadedPlugin& plugin) {
  if (!plugin.library.isOpen()) return;
  // Shutdown is optional: it is only called when the export resolved.
  if (plugin.exports().shutdown != nullptr) withStdoutMuted([&] { plugin.exports().shutdown(); });
  plugin.library.unload();
}

void pause(long microseconds) {
  const timespec gap{0, microseconds * 1000};
  clock_nanosleep(CLOCK_MONOTONIC, 0, &gap, nullptr);
}

Spread spreadOf(std::vector<std::int64_t> samples) {
  if (samples.empty()) return {0, 0};
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  // An even count averages the two middle samples: {1, 3, 5, 7} gives 4.
  const double median = n % 2 == 1 ? double(samples[n / 2])
                                   : (double(samples[n / 2 - 1]) + double(samples[n / 2])) / 2;
  // Nearest rank: the smallest sample that at least 99 % of the samples do not exceed.
  const std::size_t rank = (99 * n + 99) / 100;
  // For 200 samples the rank is (19800 + 99) / 100 = 198, which is samples[197]. For one sample it
  // is 1, which is samples[0].
  return {median, double(samples[std::max<std::size_t>(rank, 1) - 1])};
}

void printFigure(const char* name, const std::vector<std::int64_t>& samples) {
  // Max starts at 0, so an empty set prints "0 0 0 0".
  std::int64_t max = 0;
  for (std::int64_t sample : samples) max = std::max(max, sample);
  const Spread spread = spreadOf(samples);
  std::printf("%s %.0f %.0f %lld %zu\n", name, spread.median, spread.p99,
              static_cast<long long>(max), samples.size());
}
