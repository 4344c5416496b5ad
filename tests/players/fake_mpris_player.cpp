// A small MPRIS player for the tests: owns org.mpris.MediaPlayer2.NAME on the session bus and
// serves Volume and PlaybackStatus. It can own more names on the same connection (as mpv does,
// with its script loaded twice, an instance name beside its plain one), ignore Volume, and log
// every Set with a monotonic timestamp. To freeze it, stop it with SIGSTOP; on SIGUSR1 it gives its
// names up and stays on the bus, a player that has left as far as MPRIS goes. --refuse-volume
// answers a Set of Volume with an error. --stream plays silence on the sound server from a child
// process (pacat, named NAME), as players with an audio thread or helper process do; a child
// that ends is started again, so the stream comes back with its server. SIGUSR2 opens one more
// stream (NAME-2, NAME-3, ...: a name the server has no stored volume for). With
// --volume-on-stream it applies Volume as its streams' volume, as most desktop players do:
// each stream opens at the Volume, a Set moves them, and a change of their volume (by anyone)
// is its new Volume. With --native-stream its streams play through PipeWire's own interface
// (pw-cat), which names their process only on their client.
//
//   fake_mpris_player NAME [--also NAME]... [--ignore-volume|--refuse-volume] [--stream]
//                     [--volume-on-stream] [--native-stream] [--log FILE]

#include <pulse/pulseaudio.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// This program's target names no source folder: the header by its path.
#include "players/monotonic_clock.h"
#include "players/mpris_protocol.h"

namespace {
double volume = 1.0;
bool ignoreVolume = false;
bool refuseVolume = false;
bool volumeOnStream = false;
bool nativeStream = false;
std::FILE* setLog = nullptr;

int getVolume(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
              sd_bus_error*) {
  return sd_bus_message_append(reply, "d", volume);
}

// One stream of the player: a pacat child, started again ~100 ms after it ends.
struct StreamChild {
  std::string clientName;
  pid_t pid = -1;
  std::uint64_t restartAtUsec = 0;  // when pid is -1
};
std::vector<StreamChild> streams;

sd_bus* bus;
void announceVolume() {
  const char* changed[] = {mprisVolume, nullptr};
  sd_bus_emit_properties_changed_strv(bus, mprisObjectPath, mprisPlayerInterface,
                                      const_cast<char**>(changed));
}

// The streams' volume as the player's own, through the sound server (PULSE_SERVER).
struct StreamVolume {
  pa_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  std::vector<std::pair<std::uint32_t, std::uint8_t>> own;  // sink-input, channels
} streamVolume;

void onOwnStream(pa_context*, const pa_sink_input_info* info, int last, void*) {
  if (last != 0 || info == nullptr) return;
  const char* process = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
  if (process == nullptr) return;
  bool ours = false;
  for (const StreamChild& stream : streams) ours = ours || std::to_string(stream.pid) == process;
  if (!ours) return;
  auto& own = streamVolume.own;
  if (std::find_if(own.begin(), own.end(),
                   [&](const auto& known) { return known.first == info->index; }) == own.end())
    own.emplace_back(info->index, info->volume.channels);
  const double heard = double(pa_cvolume_max(&info->volume)) / PA_VOLUME_NORM;
  if (std::fabs(heard - volume) < 0.001) return;
  volume = heard;
  announceVolume();
}

void onStreamEvent(pa_context* context, pa_subscription_event_type_t event, std::uint32_t index,
                   void*) {
  if ((event & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
    auto& own = streamVolume.own;
    own.erase(std::remove_if(own.begin(), own.end(),
                             [&](const auto& known) { return known.first == index; }),
              own.end());
    return;
  }
  pa_operation* request = pa_context_get_sink_input_info(context, index, onOwnStream, nullptr);
  if (request != nullptr) pa_operation_unref(request);
}

void onContextState(pa_context* context, void*) {
  if (pa_context_get_state(context) != PA_CONTEXT_READY) return;
  pa_context_set_subscribe_callback(context, onStreamEvent, nullptr);
  pa_operation* request =
      pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr);
  if (request != nullptr) pa_operation_unref(request);
}

bool watchStreamVolume() {
  streamVolume.loop = pa_mainloop_new();
  streamVolume.context =
      pa_context_new(pa_mainloop_get_api(streamVolume.loop), "fake player volume");
  pa_context_set_state_callback(streamVolume.context, onContextState, nullptr);
  return pa_context_connect(streamVolume.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
}

void moveStreams() {
  for (const auto& [index, channels] : streamVolume.own) {
    pa_cvolume levels;
    pa_cvolume_set(&levels, channels,
                   static_cast<pa_volume_t>(std::lround(volume * PA_VOLUME_NORM)));
    pa_operation* request =
        pa_context_set_sink_input_volume(streamVolume.context, index, &levels, nullptr, nullptr);
    if (request != nullptr) pa_operation_unref(request);
  }
}

int setVolume(sd_bus* bus, const char* path, const char* interface, const char* property,
              sd_bus_message* value, void*, sd_bus_error* error) {
  double requested = 0;
  const int r = sd_bus_message_read(value, "d", &requested);
  if (r < 0) return r;
  if (setLog != nullptr) {
    // In nanoseconds: the bus benchmark times the plugin's Sets against the same clock.
    std::fprintf(setLog, "%llu %.6f\n", static_cast<unsigned long long>(monotonicNsec()),
                 requested);
    std::fflush(setLog);
  }
  if (refuseVolume)
    return sd_bus_error_set(error, "org.freedesktop.DBus.Error.PropertyReadOnly",
                            "this player keeps its volume");
  if (ignoreVolume) return 0;
  volume = requested;  // unclamped, unlike a real player: the tests see exactly what was sent
  if (volumeOnStream) moveStreams();
  const char* changed[] = {property, nullptr};
  sd_bus_emit_properties_changed_strv(bus, path, interface, const_cast<char**>(changed));
  return 0;
}

int getPlaybackStatus(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                      sd_bus_error*) {
  return sd_bus_message_append(reply, "s", "Playing");
}

int getIdentity(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                sd_bus_error*) {
  return sd_bus_message_append(reply, "s", "fake player");
}

const sd_bus_vtable rootVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Identity", "s", getIdentity, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable playerVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_WRITABLE_PROPERTY(mprisVolume, "d", getVolume, setVolume, 0,
                             SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY(mprisPlaybackStatus, "s", getPlaybackStatus, 0, 0),
    SD_BUS_VTABLE_END,
};

volatile std::sig_atomic_t stopRequested = 0;
volatile std::sig_atomic_t releaseRequested = 0;
volatile std::sig_atomic_t streamRequested = 0;
void requestStop(int) { stopRequested = 1; }
void requestRelease(int) { releaseRequested = 1; }
void requestStream(int) { streamRequested = 1; }

pid_t startStream(const std::string& clientName) {
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // The stream must not outlive the player, however the player ends.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(1);
  std::freopen("/dev/null", "w", stderr);
  const std::string name = "--client-name=" + clientName;
  if (nativeStream) {
    // PipeWire's own client (PIPEWIRE_RUNTIME_DIR) reading endless silence, in a format it
    // takes from a pipe: an AU header of unknown length, 16 bits, 48 kHz, two channels.
    const std::string play =
        "{ printf '.snd\\0\\0\\0\\030\\377\\377\\377\\377\\0\\0\\0\\003"
        "\\0\\0\\273\\200\\0\\0\\0\\002'; exec cat /dev/zero; } | "
        "exec pw-cat --playback -P '{ application.name = \"" +
        clientName + "\" }' -";
    execlp("sh", "sh", "-c", play.c_str(), static_cast<char*>(nullptr));
  }
  if (volumeOnStream) {
    const double full = 65536;  // the sound server's 100 %
    const std::string openedAt = "--volume=" + std::to_string(std::lround(volume * full));
    execlp("pacat", "pacat", "--playback", "--raw", name.c_str(), openedAt.c_str(), "/dev/zero",
           static_cast<char*>(nullptr));
  }
  execlp("pacat", "pacat", "--playback", "--raw", name.c_str(), "/dev/zero",
         static_cast<char*>(nullptr));
  _exit(127);
}

void tendStreams() {
  int status = 0;
  pid_t ended = 0;
  while ((ended = waitpid(-1, &status, WNOHANG)) > 0)
    for (StreamChild& stream : streams)
      if (stream.pid == ended) {
        stream.pid = -1;
        stream.restartAtUsec = monotonicUsec() + 100 * 1000;
      }
  for (StreamChild& stream : streams)
    if (stream.pid == -1 && monotonicUsec() >= stream.restartAtUsec)
      stream.pid = startStream(stream.clientName);
}

int fail(const char* what, int r) {
  std::fprintf(stderr, "fake_mpris_player: %s: %s\n", what, std::strerror(-r));
  return 1;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: fake_mpris_player NAME [--also NAME]... [--ignore-volume|--refuse-volume] "
                 "[--stream] [--volume-on-stream] [--native-stream] [--log FILE]\n");
    return 2;
  }
  std::vector<std::string> names = {std::string(mprisNamePrefix) + argv[1]};
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--also") == 0 && i + 1 < argc) {
      names.push_back(std::string(mprisNamePrefix) + argv[++i]);
    } else if (std::strcmp(argv[i], "--ignore-volume") == 0) {
      ignoreVolume = true;
    } else if (std::strcmp(argv[i], "--refuse-volume") == 0) {
      refuseVolume = true;
    } else if (std::strcmp(argv[i], "--stream") == 0) {
      streams.push_back({argv[1], -1, 0});
    } else if (std::strcmp(argv[i], "--volume-on-stream") == 0) {
      volumeOnStream = true;
    } else if (std::strcmp(argv[i], "--native-stream") == 0) {
      nativeStream = true;
    } else if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc) {
      setLog = std::fopen(argv[++i], "w");
      if (setLog == nullptr) return fail("log", -errno);
    }
  }
  std::signal(SIGTERM, requestStop);
  std::signal(SIGINT, requestStop);
  std::signal(SIGUSR1, requestRelease);
  std::signal(SIGUSR2, requestStream);

  if (volumeOnStream && !watchStreamVolume()) return fail("sound server", -ECONNREFUSED);
  int r = sd_bus_open_user(&bus);
  if (r < 0) return fail("session bus", r);
  r = sd_bus_add_object_vtable(bus, nullptr, mprisObjectPath, mprisRootInterface, rootVtable,
                               nullptr);
  if (r >= 0)
    r = sd_bus_add_object_vtable(bus, nullptr, mprisObjectPath, mprisPlayerInterface, playerVtable,
                                 nullptr);
  if (r < 0) return fail("objects", r);
  for (const std::string& name : names) {
    r = sd_bus_request_name(bus, name.c_str(), 0);
    if (r < 0) return fail("name", r);
  }

  while (!stopRequested) {
    if (releaseRequested) {
      releaseRequested = 0;
      for (const std::string& name : names) sd_bus_release_name(bus, name.c_str());
    }
    if (streamRequested) {
      streamRequested = 0;
      streams.push_back({std::string(argv[1]) + "-" + std::to_string(streams.size() + 1), -1, 0});
    }
    tendStreams();
    if (streamVolume.loop != nullptr)
      for (int i = 0; i < 64 && pa_mainloop_iterate(streamVolume.loop, 0, nullptr) > 0; ++i) {
      }
    r = sd_bus_process(bus, nullptr);
    if (r < 0) break;  // the bus went away
    if (r > 0) continue;
    sd_bus_wait(bus, 50 * 1000);
  }
  for (const StreamChild& stream : streams)
    if (stream.pid > 0) kill(stream.pid, SIGTERM);
  for (const StreamChild& stream : streams)
    if (stream.pid > 0) waitpid(stream.pid, nullptr, 0);
  sd_bus_flush_close_unref(bus);
  return 0;
}
