#include "players/sound_streams.h"

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "players/monotonic_clock.h"
#include "players/process_tree.h"
#include "players/sandboxes.h"
#include "players/stream_owners.h"
#include "players/stream_protocol.h"

static_assert(std::string_view(PA_PROP_APPLICATION_PROCESS_ID) == streamProcessProperty);
static_assert(PA_VOLUME_NORM == fullStreamVolume);

namespace {
// A server that is not there refuses a connect at once, but making the attempt (a new
// context reads the client configuration) costs more than a whole report; so while there is
// none, a report tries at most this often.
constexpr std::uint64_t reconnectIntervalUsec = 250 * 1000;
// Reading what arrived is a few dispatches; this only bounds a server that floods us.
constexpr int maxDispatchesPerRead = 64;
// Answers are read only at the next report, so a report that comes before the server answered
// the one before must still send its level at once: a level left waiting for an answer would
// wait for the next report, and the last level of a quick start and stop would never go out.
// A burst of changes may run well ahead of the answers (PipeWire answers in a millisecond or
// more), so only a server that stops answering fills this; then the newest level waits in
// place of the previous waiting one, and nothing queues without bound.
constexpr int maxRequestsInFlightPerStream = 64;

struct Stream {
  StreamOrigin origin;
  std::uint8_t channels = 0;
  pa_volume_t openedAt = 0;  // the loudest channel when the stream was first seen
  int requestsInFlight = 0;
  pa_volume_t lastSent = 0;                  // valid while requests are in flight
  std::optional<pa_volume_t> waitingVolume;  // the newest level, while the requests are many
};

pa_mainloop* loop;
pa_context* context;
std::map<std::uint32_t, Stream> streams;  // by sink-input index
// The process of each client that names one. A client that plays through PipeWire's own
// interface names its process only here, not on its streams.
std::map<std::uint32_t, pid_t> clientProcesses;  // by client index
bool streamsListed;
int requestsInFlight;
std::uint64_t nextConnectUsec;

pid_t processNamedBy(const pa_proplist* properties, const char* name) {
  const char* text = pa_proplist_gets(properties, name);
  if (text == nullptr) return 0;
  char* end = nullptr;
  const long process = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && process > 0 && process <= INT_MAX
             ? static_cast<pid_t>(process)
             : 0;
}

// The stream's own process, else its client's.
pid_t processOf(const pa_sink_input_info& info) {
  const pid_t own = processNamedBy(info.proplist, streamProcessProperty);
  if (own != 0) return own;
  const auto client = clientProcesses.find(info.client);
  return client == clientProcesses.end() ? 0 : client->second;
}

// A property of the stream as text; empty when it has none.
std::string propertyOf(const pa_sink_input_info& info, const char* name) {
  const char* value = pa_proplist_gets(info.proplist, name);
  return value != nullptr ? value : "";
}

// The sandbox instances in which the stream's PID plays: only the sandboxes' own processes are
// read, and only for a new stream. PipeWire names a sandboxed stream's app (and, newer, its
// instance): then only that app's (that instance's) count.
void findSandboxes(const pa_sink_input_info& info, StreamOrigin& origin) {
  const pid_t inside = processNamedBy(info.proplist, streamProcessProperty);
  const std::string app = propertyOf(info, portalAppProperty);
  origin.sandboxed = !app.empty() || propertyOf(info, clientAccessProperty) == "flatpak";
  origin.sandboxes.clear();
  if (inside != 0)
    origin.sandboxes = instancesWithProcess(runningSandboxes(), inside, app,
                                            propertyOf(info, portalInstanceProperty));
}

void drop() {
  if (context != nullptr) {
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
  }
  if (loop != nullptr) pa_mainloop_free(loop);
  loop = nullptr;
  streams.clear();
  clientProcesses.clear();
  streamsListed = false;
  requestsInFlight = 0;
}

void setStreamVolume(std::uint32_t index, Stream& stream, pa_volume_t volume);

// libpulse calls these from C: nothing may unwind through them.
void onVolumeSet(pa_context*, int /*success*/, void* index) noexcept {
  --requestsInFlight;
  const auto found =
      streams.find(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(index)));
  if (found == streams.end()) return;
  Stream& stream = found->second;
  --stream.requestsInFlight;
  if (!stream.waitingVolume) return;
  const pa_volume_t waiting = *stream.waitingVolume;
  stream.waitingVolume.reset();
  setStreamVolume(found->first, stream, waiting);
}

void setStreamVolume(std::uint32_t index, Stream& stream, pa_volume_t volume) {
  if (stream.requestsInFlight > 0 && stream.lastSent == volume) {
    stream.waitingVolume.reset();  // on its way already
    return;
  }
  if (stream.requestsInFlight >= maxRequestsInFlightPerStream) {
    stream.waitingVolume = volume;
    return;
  }
  pa_cvolume levels;
  pa_cvolume_set(&levels, stream.channels, volume);
  pa_operation* request = pa_context_set_sink_input_volume(
      context, index, &levels, onVolumeSet, reinterpret_cast<void*>(std::uintptr_t{index}));
  if (request == nullptr) return;
  pa_operation_unref(request);
  ++stream.requestsInFlight;
  ++requestsInFlight;
  stream.lastSent = volume;
  stream.waitingVolume.reset();
}

void onStreamInfo(pa_context*, const pa_sink_input_info* info, int last, void* listing) noexcept {
  if (last != 0) {
    if (listing != nullptr) streamsListed = true;
    return;
  }
  if (info == nullptr || !info->has_volume || !info->volume_writable ||
      !pa_channels_valid(info->volume.channels))
    return;
  const pid_t process = processOf(*info);
  if (process == 0) return;
  try {
    std::vector<pid_t> lineage = processLineage(process);
    // The voice client's own sounds are never a player's.
    if (std::find(lineage.begin(), lineage.end(), getpid()) != lineage.end()) return;
    const auto [found, isNew] = streams.try_emplace(info->index);
    Stream& stream = found->second;
    stream.origin.lineage = std::move(lineage);
    stream.channels = info->volume.channels;
    if (isNew) {
      stream.openedAt = pa_cvolume_max(&info->volume);
      findSandboxes(*info, stream.origin);
    }
  } catch (...) {
    streams.erase(info->index);
  }
}

void onClientInfo(pa_context*, const pa_client_info* info, int last, void*) noexcept {
  if (last != 0 || info == nullptr) return;
  pid_t process = processNamedBy(info->proplist, streamProcessProperty);
  if (process == 0) process = processNamedBy(info->proplist, clientSocketProcessProperty);
  try {
    if (process != 0) clientProcesses[info->index] = process;
  } catch (...) {
  }
}

void askForStream(std::uint32_t index) {
  pa_operation* request = pa_context_get_sink_input_info(context, index, onStreamInfo, nullptr);
  if (request != nullptr) pa_operation_unref(request);
}

void askForClient(std::uint32_t index) {
  pa_operation* request = pa_context_get_client_info(context, index, onClientInfo, nullptr);
  if (request != nullptr) pa_operation_unref(request);
}

// A client's answer comes before that of a stream it opens after it (the server answers in
// order), so a new stream finds its client's process without a wait.
void onStreamEvent(pa_context*, pa_subscription_event_type_t event, std::uint32_t index,
                   void*) noexcept {
  const auto type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  switch (event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
    case PA_SUBSCRIPTION_EVENT_CLIENT:
      if (type == PA_SUBSCRIPTION_EVENT_REMOVE)
        clientProcesses.erase(index);
      else
        askForClient(index);
      break;
    case PA_SUBSCRIPTION_EVENT_SINK_INPUT:
      if (type == PA_SUBSCRIPTION_EVENT_REMOVE)
        streams.erase(index);
      else if (type == PA_SUBSCRIPTION_EVENT_NEW || streams.count(index) == 0)
        askForStream(index);  // a change of a known stream has nothing to tell
      break;
    default: break;
  }
}

void onStateChange(pa_context* changed, void*) noexcept {
  if (pa_context_get_state(changed) != PA_CONTEXT_READY) return;
  // Subscribed first, so that nothing that happens after the list is missed.
  pa_context_set_subscribe_callback(changed, onStreamEvent, nullptr);
  pa_operation* request =
      pa_context_subscribe(changed,
                           static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK_INPUT |
                                                               PA_SUBSCRIPTION_MASK_CLIENT),
                           nullptr, nullptr);
  if (request != nullptr) pa_operation_unref(request);
  // The clients first, so that the streams find theirs.
  request = pa_context_get_client_info_list(changed, onClientInfo, nullptr);
  if (request != nullptr) pa_operation_unref(request);
  static int listing;
  request = pa_context_get_sink_input_info_list(changed, onStreamInfo, &listing);
  if (request != nullptr) pa_operation_unref(request);
}

bool connectionIsGood() {
  return context != nullptr && PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
}

void startConnecting() {
  nextConnectUsec = monotonicUsec() + reconnectIntervalUsec;
  loop = pa_mainloop_new();
  if (loop != nullptr) context = pa_context_new(pa_mainloop_get_api(loop), "Duckvolt");
  if (context == nullptr) return drop();
  pa_context_set_state_callback(context, onStateChange, nullptr);
  // No autospawn: starting a server forks and waits for it on the caller's thread.
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) drop();
}

// Dispatches what the server sent, waiting at most this long for it.
void dispatch(int timeoutUsec) {
  if (pa_mainloop_prepare(loop, timeoutUsec) >= 0 && pa_mainloop_poll(loop) >= 0)
    pa_mainloop_dispatch(loop);
}

// Waits, until the deadline, while `more` holds and the connection is good.
template <typename More>
void waitWhile(std::uint64_t deadlineUsec, More more) {
  while (connectionIsGood() && more()) {
    const std::uint64_t now = monotonicUsec();
    if (now >= deadlineUsec) return;
    dispatch(static_cast<int>(std::min<std::uint64_t>(deadlineUsec - now, INT_MAX)));
  }
}

// Drops the connection when the library is unloaded.
struct SoundServerConnection {
  ~SoundServerConnection() { drop(); }
} soundServerConnection;
}  // namespace

void connectSoundServer(std::uint64_t deadlineUsec) {
  if (context == nullptr && monotonicUsec() >= nextConnectUsec) startConnecting();
  waitWhile(deadlineUsec, [] { return !streamsListed; });
  if (!connectionIsGood()) drop();
}

void readSoundServer() {
  if (context == nullptr) {
    if (monotonicUsec() < nextConnectUsec) return;
    startConnecting();
    if (context == nullptr) return;
  }
  for (int i = 0; i < maxDispatchesPerRead && pa_mainloop_iterate(loop, 0, nullptr) > 0; ++i) {
  }
  if (!connectionIsGood()) {
    drop();
    nextConnectUsec = 0;  // gone just now: the next report tries again
  }
}

bool playsThroughStreams(const StreamOwner& owner) {
  return std::any_of(streams.begin(), streams.end(),
                     [&](const auto& entry) { return belongsTo(entry.second.origin, owner); });
}

bool streamsOpenedAtVolume(const StreamOwner& owner, double volume) {
  const auto near = [](pa_volume_t a, pa_volume_t b) {
    return (a > b ? a - b : b - a) <= PA_VOLUME_NORM / 100;
  };
  const auto linear = static_cast<pa_volume_t>(std::lround(volume * PA_VOLUME_NORM));
  const pa_volume_t cubic = pa_sw_volume_from_linear(volume);
  bool any = false;
  for (const auto& [index, stream] : streams) {
    if (!belongsTo(stream.origin, owner)) continue;
    if (!near(stream.openedAt, linear) && !near(stream.openedAt, cubic)) return false;
    any = true;
  }
  return any;
}

void setStreamLevel(const StreamOwner& owner, int level) {
  if (context == nullptr) return;
  const pa_volume_t volume = streamVolumeOfLevel(level);
  for (auto& [index, stream] : streams)
    if (belongsTo(stream.origin, owner)) setStreamVolume(index, stream, volume);
}

void sendStreamLevels() {
  if (loop != nullptr) pa_mainloop_iterate(loop, 0, nullptr);
}

void disconnectSoundServer(std::uint64_t deadlineUsec) {
  // pipewire-pulse drops the requests of a client that leaves: count the answers first.
  if (context != nullptr) waitWhile(deadlineUsec, [] { return requestsInFlight > 0; });
  drop();
}
