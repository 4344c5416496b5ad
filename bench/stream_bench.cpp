// Talk reports through the built plugin library for a player it drives through its playback
// stream on the sound server (PULSE_SERVER: PulseAudio or pipewire-pulse), next to a minimal
// libpulse client setting the same stream's volume in the same run.
//
//   duckvolt_stream_bench live PLUGIN REPORTS PLAYER_PID [--gap-us G]
//       PLAYER_PID's process (or a child of it) plays exactly one stream. Phase 1: each
//       report's host-thread time, next to one bare set-volume request flushed with one
//       non-blocking loop iteration, and one such request after reading what has come in on
//       a connection subscribed to the streams' events (as the plugin reads its own at each
//       report). Phase 2: each report's end-to-end time (until a subscription of our own sees
//       the server holding the new volume), each followed by one set-volume request whose
//       answer is awaited (the round trip).
//   duckvolt_stream_bench frozen PLUGIN REPORTS PLAYER_PID --server-pid PID [--gap-us G]
//       the host-thread time of each report while the server is stopped (SIGSTOP), once the
//       plugin drives the stream; afterwards the server, running again, must take its levels.
//   duckvolt_stream_bench lag PLUGIN REPORTS PLAYER_PID
//       REPORTS reports 50 ms apart, then REPORTS times two in quick succession and one more
//       50 ms later: of how many did the server come to hold the level without another report
//       to carry it (waiting at most a second for each)? Of the pairs, the second counts.
//
// Prints one line per figure: NAME MEDIAN_NS P99_NS MAX_NS SAMPLES.

#include <pulse/pulseaudio.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "loaded_plugin.h"
#include "players/process_tree.h"
#include "players/stream_protocol.h"

namespace {
constexpr std::int64_t secondNs = 1000000000;
// pipewire-pulse keeps volumes as floats: what it reports back may be a step or two off.
constexpr pa_volume_t volumeTolerance = 64;

// What the plugin sends with the default percentages: level 0 while somebody talks, 254 not.
constexpr pa_volume_t loweredVolume = streamVolumeOfLevel(0);
constexpr pa_volume_t restoredVolume = streamVolumeOfLevel(254);
// What our own requests send: never a volume of the plugin's, so that every request changes it.
constexpr pa_volume_t ownVolumes[] = {fullStreamVolume / 4, fullStreamVolume * 3 / 4};

struct Options {
  const char* plugin = nullptr;
  std::size_t reports = 0;
  pid_t player = 0;
  pid_t server = 0;
  long gapMicroseconds = 200;
};

int fail(const char* what) {
  std::fprintf(stderr, "duckvolt_stream_bench: %s\n", what);
  return 1;
}

std::int64_t threadCpuNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::int64_t(now.tv_sec) * secondNs + now.tv_nsec;
}

bool near(pa_volume_t a, pa_volume_t b) { return (a > b ? a - b : b - a) <= volumeTolerance; }

using Talker = AlternatingTalker<pa_volume_t>;

bool descendsFrom(pid_t process, pid_t ancestor) {
  const std::vector<pid_t> lineage = processLineage(process);
  return std::find(lineage.begin(), lineage.end(), ancestor) != lineage.end();
}

// One libpulse client: a context on a main loop of its own, iterated on this thread only.
struct Client {
  pa_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  std::size_t requests = 0;  // set-volume requests made
  std::size_t acks = 0;      // set-volume requests answered
  std::size_t events = 0;    // sink-input events seen

  ~Client() {
    if (context != nullptr) {
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (loop != nullptr) pa_mainloop_free(loop);
  }

  bool good() const { return PA_CONTEXT_IS_GOOD(pa_context_get_state(context)); }

  // Iterates, waiting at most until the deadline, while `more` holds.
  template <typename More>
  bool runWhile(More more, std::int64_t timeoutNs = 5 * secondNs) {
    const std::int64_t deadline = monotonicNanoseconds() + timeoutNs;
    while (more()) {
      const std::int64_t left = deadline - monotonicNanoseconds();
      if (left <= 0 || !good()) return false;
      if (pa_mainloop_prepare(loop, int(std::min<std::int64_t>(left / 1000, INT_MAX))) < 0 ||
          pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
        return false;
    }
    return true;
  }

  bool connect(const char* name) {
    loop = pa_mainloop_new();
    context = pa_context_new(pa_mainloop_get_api(loop), name);
    if (context == nullptr ||
        pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return false;
    return runWhile([&] { return pa_context_get_state(context) != PA_CONTEXT_READY; });
  }

  // Reads and dispatches whatever has come in, without waiting.
  void drain() {
    for (int i = 0; i < 1000 && pa_mainloop_iterate(loop, 0, nullptr) > 0; ++i) {
    }
  }

  static void onAck(pa_context*, int, void* client) { ++static_cast<Client*>(client)->acks; }

  // The request and one non-blocking iteration, which writes it.
  bool setVolume(std::uint32_t index, std::uint8_t channels, pa_volume_t volume) {
    pa_cvolume levels;
    pa_cvolume_set(&levels, channels, volume);
    pa_operation* request = pa_context_set_sink_input_volume(context, index, &levels, onAck, this);
    if (request == nullptr) return false;
    pa_operation_unref(request);
    ++requests;
    pa_mainloop_iterate(loop, 0, nullptr);
    return true;
  }

  // Until the answer to this request: answers come in order, so an earlier request's answer
  // still on its way does not count as this one's.
  bool roundTrip(std::uint32_t index, std::uint8_t channels, pa_volume_t volume) {
    return setVolume(index, channels, volume) && runWhile([&] { return acks < requests; });
  }

  static void onEvent(pa_context*, pa_subscription_event_type_t, std::uint32_t, void* client) {
    ++static_cast<Client*>(client)->events;
  }

  bool subscribe(pa_context_subscribe_cb_t onEvent, void* data) {
    pa_context_set_subscribe_callback(context, onEvent, data);
    bool done = false;
    pa_operation* request = pa_context_subscribe(
        context, PA_SUBSCRIPTION_MASK_SINK_INPUT,
        [](pa_context*, int, void* flag) { *static_cast<bool*>(flag) = true; }, &done);
    if (request == nullptr) return false;
    pa_operation_unref(request);
    return runWhile([&] { return !done; });
  }
};

struct StreamInfo {
  std::uint32_t index = PA_INVALID_INDEX;
  std::uint8_t channels = 0;
  pa_volume_t volume = 0;
  std::size_t found = 0;
  pid_t player = 0;
  bool done = false;
};

void onStreamInfo(pa_context*, const pa_sink_input_info* info, int last, void* found) {
  auto& result = *static_cast<StreamInfo*>(found);
  if (last != 0 || info == nullptr) {
    result.done = true;
    return;
  }
  const char* process = pa_proplist_gets(info->proplist, streamProcessProperty);
  if (process == nullptr || !descendsFrom(pid_t(std::atol(process)), result.player)) return;
  ++result.found;
  result.index = info->index;
  result.channels = info->volume.channels;
  result.volume = pa_cvolume_max(&info->volume);
}

// The player's one stream, with its volume as the server holds it now.
bool findStream(Client& client, pid_t player, StreamInfo& stream) {
  stream = StreamInfo{};
  stream.player = player;
  pa_operation* request =
      pa_context_get_sink_input_info_list(client.context, onStreamInfo, &stream);
  if (request == nullptr) return false;
  pa_operation_unref(request);
  return client.runWhile([&] { return !stream.done; }) && stream.found == 1;
}

// Connects CLIENT and finds the player's one stream; on failure says why.
bool connectToStream(Client& client, const char* name, pid_t player, StreamInfo& stream) {
  const char* problem = !client.connect(name) ? "no sound server"
                        : !findStream(client, player, stream)
                            ? "the player does not play exactly one stream"
                            : nullptr;
  if (problem != nullptr) fail(problem);
  return problem == nullptr;
}

// A request followed by one non-blocking iteration, then no more iterations of that client:
// if the server takes the volume all the same (seen by another client), that iteration wrote
// it, and the bare request's time is that of a request on the wire, not one left queued.
bool writtenByOneIteration(Client& sender, Client& observer, StreamInfo& stream) {
  for (const pa_volume_t volume : ownVolumes) {
    if (!sender.setVolume(stream.index, stream.channels, volume)) return false;
    bool held = false;
    for (int attempt = 0; attempt < 50 && !held; ++attempt) {
      pause(10000);
      if (!findStream(observer, stream.player, stream)) return false;
      held = near(stream.volume, volume);
    }
    if (!held) return false;
    sender.drain();
  }
  return true;
}

// Asks the server for the stream's volume until it is VOLUME, every 2 ms for at most a second.
bool heldWithinASecond(Client& client, StreamInfo& stream, pa_volume_t volume) {
  const pid_t player = stream.player;
  for (int attempt = 0; attempt < 500; ++attempt) {
    if (!findStream(client, player, stream)) return false;
    if (near(stream.volume, volume)) return true;
    pause(2000);
  }
  return false;
}

// Load, then a few reports before the timed ones; the server must come to hold the last
// one's level (the plugin has found the stream and drives it).
bool startTalking(const Options& options, LoadedPlugin& plugin, Talker& talker, Client& client,
                  StreamInfo& stream) {
  if (!openPlugin(options.plugin, plugin) || !startPlugin(plugin)) return false;
  std::vector<std::int64_t> first(1);
  const std::int64_t began = monotonicNanoseconds();
  pa_volume_t sent = talker.report();
  first[0] = monotonicNanoseconds() - began;
  printFigure("first_report", first);
  for (int i = 0; i < 19; ++i) {
    pause(options.gapMicroseconds);
    sent = talker.report();
  }
  if (!heldWithinASecond(client, stream, sent)) {
    std::fprintf(stderr, "duckvolt_stream_bench: the server holds %u, not the plugin's %u\n",
                 stream.volume, sent);
    fail("the plugin does not drive the player's stream");
    return false;
  }
  pause(options.gapMicroseconds);
  return true;
}

// Our own subscription: when a change event of the stream comes in, asks for the stream's
// volume; the time of the event whose answer shows the awaited volume is the time the
// server held it.
struct Watch {
  Client client;
  std::uint32_t index = PA_INVALID_INDEX;
  pa_volume_t awaited = 0;
  std::int64_t seenAt = 0;         // 0 while the awaited volume has not been seen
  std::deque<std::int64_t> asked;  // event times of the questions in flight, in order

  static void onInfo(pa_context*, const pa_sink_input_info* info, int last, void* data) {
    auto& watch = *static_cast<Watch*>(data);
    if (last != 0 || info == nullptr) return;
    const std::int64_t eventAt = watch.asked.empty() ? 0 : watch.asked.front();
    if (!watch.asked.empty()) watch.asked.pop_front();
    if (watch.seenAt == 0 && near(pa_cvolume_max(&info->volume), watch.awaited))
      watch.seenAt = eventAt;
  }

  static void onEvent(pa_context* context, pa_subscription_event_type_t event, std::uint32_t index,
                      void* data) {
    auto& watch = *static_cast<Watch*>(data);
    if (index != watch.index ||
        (event & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_CHANGE)
      return;
    pa_operation* request = pa_context_get_sink_input_info(context, index, onInfo, data);
    if (request == nullptr) return;
    pa_operation_unref(request);
    watch.asked.push_back(monotonicNanoseconds());
  }

  bool start(std::uint32_t stream) {
    index = stream;
    return client.connect("duckvolt-bench-watch") && client.subscribe(onEvent, this);
  }

  void expect(pa_volume_t volume) {
    awaited = volume;
    seenAt = 0;
  }

  // Until the server has been seen holding the awaited volume; its time, or 0 after 5 s.
  std::int64_t wait() {
    client.runWhile([&] { return seenAt == 0; });
    return seenAt;
  }
};

int live(const Options& options) {
  // The minimal client's two connections: one only sends (the bare request), the other is
  // subscribed to the streams' events and reads them before each request.
  Client bare;
  Client drained;
  StreamInfo stream;
  if (!connectToStream(bare, "duckvolt-bench-bare", options.player, stream)) return 1;
  if (!drained.connect("duckvolt-bench-drained") || !drained.subscribe(Client::onEvent, &drained))
    return fail("no sound server");
  if (!writtenByOneIteration(bare, drained, stream))
    return fail("one non-blocking iteration does not write a request");
  LoadedPlugin plugin;
  Talker talker{plugin, loweredVolume, restoredVolume};
  if (!startTalking(options, plugin, talker, bare, stream)) return 1;
  const std::size_t n = options.reports;

  std::vector<std::int64_t> reports(n);
  std::vector<std::int64_t> bareSets(n);
  std::vector<std::int64_t> drainedSets(n);
  // The same three on the thread's CPU clock: the wall times above also hold whatever the
  // scheduler runs meanwhile on this core (the server, woken by the request, among others).
  std::vector<std::int64_t> cpu[3];
  for (auto& samples : cpu) samples.resize(n);
  std::size_t readBeforeSets = 0;
  bool sent = true;
  // The order turns each time, so that none of the three always follows the same one.
  auto timed = [&](int which, std::size_t i) {
    const pa_volume_t own = ownVolumes[i % 2];
    const std::int64_t cpuStart = threadCpuNanoseconds();
    const std::int64_t start = monotonicNanoseconds();
    if (which == 0) {
      talker.report();
      reports[i] = monotonicNanoseconds() - start;
    } else if (which == 1) {
      sent = sent && bare.setVolume(stream.index, stream.channels, own);
      bareSets[i] = monotonicNanoseconds() - start;
    } else {
      const std::size_t before = drained.events + drained.acks;
      drained.drain();
      readBeforeSets += drained.events + drained.acks - before;
      sent = sent && drained.setVolume(stream.index, stream.channels, own);
      drainedSets[i] = monotonicNanoseconds() - start;
    }
    cpu[which][i] = threadCpuNanoseconds() - cpuStart;
    pause(options.gapMicroseconds);
    if (which == 1) bare.drain();  // untimed, so that nothing piles up
  };
  bare.drain();
  drained.drain();
  for (std::size_t i = 0; i < n && sent; ++i)
    for (int k = 0; k < 3; ++k) timed(int((i + std::size_t(k)) % 3), i);
  if (!sent || !bare.good() || !drained.good()) return fail("a bare request failed");
  printFigure("host_thread", reports);
  printFigure("bare_set", bareSets);
  printFigure("drained_set", drainedSets);
  printFigure("host_thread_cpu", cpu[0]);
  printFigure("bare_set_cpu", cpu[1]);
  printFigure("drained_set_cpu", cpu[2]);
  std::printf("read_per_drained_set %.2f\n", double(readBeforeSets) / double(n));

  Watch watch;
  if (!watch.start(stream.index)) return fail("cannot watch the stream");
  // Every earlier request has been taken once the server holds this one. Right after the
  // three clients' quick requests above, pipewire-pulse may drop it (its view of the stream's
  // volume not yet caught up with the others'), so it is sent again until the server holds it.
  bool settled = false;
  for (int attempt = 0; attempt < 3 && !settled; ++attempt) {
    watch.expect(ownVolumes[0]);
    settled = bare.roundTrip(stream.index, stream.channels, ownVolumes[0]) && watch.wait() != 0;
  }
  if (!settled) return fail("the server does not take our volume");
  std::vector<std::int64_t> endToEnd(n);
  std::vector<std::int64_t> roundTrips(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t start = monotonicNanoseconds();
    watch.expect(talker.report());
    const std::int64_t held = watch.wait();
    if (held == 0) {
      findStream(bare, options.player, stream);
      std::fprintf(stderr, "report %zu: awaited volume %u, the server holds %u\n", i, watch.awaited,
                   stream.volume);
      return fail("the server did not take the plugin's volume");
    }
    endToEnd[i] = held - start;
    pause(options.gapMicroseconds);
    const pa_volume_t own = ownVolumes[(i + 1) % 2];
    watch.expect(own);
    const std::int64_t tripStart = monotonicNanoseconds();
    if (!bare.roundTrip(stream.index, stream.channels, own)) return fail("a round trip failed");
    roundTrips[i] = monotonicNanoseconds() - tripStart;
    if (watch.wait() == 0) return fail("the server did not take our volume");
    pause(options.gapMicroseconds);
    drained.drain();  // untimed, so that its events do not pile up
  }
  printFigure("end_to_end", endToEnd);
  printFigure("round_trip", roundTrips);
  closePlugin(plugin);
  return 0;
}

// Lets the server run again however the bench ends.
struct Frozen {
  pid_t server;
  ~Frozen() { kill(server, SIGCONT); }
};

int frozen(const Options& options) {
  Client client;
  StreamInfo stream;
  if (!connectToStream(client, "duckvolt-bench-frozen", options.player, stream)) return 1;
  LoadedPlugin plugin;
  Talker talker{plugin, loweredVolume, restoredVolume};
  if (!startTalking(options, plugin, talker, client, stream)) return 1;
  std::vector<std::int64_t> reports;
  {
    if (kill(options.server, SIGSTOP) != 0) return fail("cannot stop the server");
    Frozen thawOnExit{options.server};
    pause(10000);
    reports = talker.timedReports(options.reports, options.gapMicroseconds);
  }
  printFigure("host_thread", reports);
  // Running again, the server answers the requests that waited, and takes the level of a
  // report that follows once the plugin has read those answers. Our own volume first, so that
  // only a request of the plugin's made after it can pass.
  for (int attempt = 0; attempt < 100; ++attempt) {
    pause(20000);
    if (!client.roundTrip(stream.index, stream.channels, ownVolumes[0])) break;
    const pa_volume_t sent = talker.report();
    pause(20000);
    if (!findStream(client, options.player, stream)) break;
    if (near(stream.volume, sent)) {
      closePlugin(plugin);
      return 0;
    }
  }
  return fail("after the freeze the server takes no level of the plugin's");
}

// Does every report's level reach the server without another report to carry it? Reports
// well apart (50 ms); then rounds of two in quick succession (the second made before the
// answer to the first can have come in) and one 50 ms later, where the second's level and
// the later one's count.
int lag(const Options& options) {
  Client client;
  StreamInfo stream;
  if (!connectToStream(client, "duckvolt-bench-lag", options.player, stream)) return 1;
  LoadedPlugin plugin;
  Talker talker{plugin, loweredVolume, restoredVolume};
  if (!startTalking(options, plugin, talker, client, stream)) return 1;
  const std::size_t n = options.reports;
  std::size_t apart = 0;
  for (std::size_t i = 0; i < n; ++i) {
    pause(50000);
    apart += heldWithinASecond(client, stream, talker.report());
  }
  std::size_t afterPairs = 0;
  for (std::size_t i = 0; i < n; ++i) {
    pause(50000);
    talker.report();
    afterPairs += heldWithinASecond(client, stream, talker.report());
    pause(50000);
    afterPairs += heldWithinASecond(client, stream, talker.report());
  }
  std::printf("held_apart %zu %zu\nheld_after_quick_pairs %zu %zu\n", apart, n, afterPairs, 2 * n);
  closePlugin(plugin);
  return 0;
}

bool parse(int argc, char** argv, Options& options) {
  if (argc < 5) return false;
  options.plugin = argv[2];
  options.reports = std::strtoul(argv[3], nullptr, 10);
  options.player = pid_t(std::atol(argv[4]));
  for (int i = 5; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--server-pid") == 0 && hasValue) {
      options.server = pid_t(std::atol(argv[++i]));
    } else if (std::strcmp(argv[i], "--gap-us") == 0 && hasValue) {
      options.gapMicroseconds = std::atol(argv[++i]);
    } else {
      return false;
    }
  }
  const bool isFrozen = std::strcmp(argv[1], "frozen") == 0;
  return options.reports > 0 && options.player > 0 && isFrozen == (options.server > 0) &&
         (isFrozen || std::strcmp(argv[1], "live") == 0 || std::strcmp(argv[1], "lag") == 0);
}
}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: duckvolt_stream_bench live PLUGIN REPORTS PLAYER_PID [--gap-us G]\n"
                 "       duckvolt_stream_bench frozen PLUGIN REPORTS PLAYER_PID --server-pid PID "
                 "[--gap-us G]\n"
                 "       duckvolt_stream_bench lag PLUGIN REPORTS PLAYER_PID\n");
    return 2;
  }
  if (std::strcmp(argv[1], "live") == 0) return live(options);
  return std::strcmp(argv[1], "lag") == 0 ? lag(options) : frozen(options);
}
