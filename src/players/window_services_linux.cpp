// The player "window" on Linux: every MPRIS player on the session bus at once. A player whose
// process (or a child of it, or its sandbox) plays a stream on the sound server is driven
// through its streams, which the server itself obeys; the others through their MPRIS Volume,
// which many players ignore. The talk report runs on the host's thread, so nothing here waits
// on the bus or the sound server but start-up and shut-down, briefly.

#include <algorithm>
#include <cstdint>
#include <cwchar>

#include "players/monotonic_clock.h"
#include "players/mpris_players.h"
#include "players/sound_streams.h"
#include "players/stream_owners.h"
#include "players/winamp_protocol.h"
#include "players/window_services.h"

struct PlayerWindow {};

namespace {
// A healthy bus answers a new connection within a fraction of a millisecond. One that does
// not (its daemon stopped) holds start-up at most this long, once, with the sound server;
// reports never wait.
constexpr std::uint64_t startWaitUsec = 1000000;
// At shut-down the last volumes are sent and their confirmation awaited this long at most.
constexpr std::uint64_t shutdownWaitUsec = 200 * 1000;

PlayerWindow everyPlayer;

// The level (0..255) to every player: through its streams where it has them, else as its
// Volume, one Set per player connection; a name whose owner is not known yet gets its own.
void setEveryPlayerLevel(int level) {
  const std::vector<PlayerDestination>& destinations = playerDestinations();
  setSandboxedPlayers(sandboxedPlayers());
  const bool backlogged = holdLevelWhileBacklogged(level);
  for (const PlayerDestination& destination : destinations) {
    MprisPlayer* player = destination.player;
    const bool throughStreams =
        player != nullptr && player->process > 0 &&
        (player->throughStreams || (!backlogged && playsThroughStreams(ownerOfStreams(*player))));
    if (throughStreams) {
      driveThroughStreams(*player);
      setStreamLevel(ownerOfStreams(*player), level);
    } else if (!backlogged) {
      setPlayerVolume(destination, static_cast<double>(level) / maximumPlayerLevel);
    }
  }
  // The streams' levels go out first: a Volume taken back must not sound before them.
  sendStreamLevels();
  if (!backlogged)
    for (const PlayerDestination& destination : destinations)
      if (destination.player != nullptr && destination.player->throughStreams)
        takeBackPlayerVolume(destination);
}
}  // namespace

void startWindowServices() noexcept {
  try {
    if (!busConnected() && !connectBus()) return;
    const std::uint64_t deadline = monotonicUsec() + startWaitUsec;
    connectSoundServer(0);  // the first steps only; its answers are read below
    if (waitForPlayers(deadline)) connectSoundServer(deadline);
  } catch (...) {
    disconnectBus(0);  // out of memory: the next report starts again
  }
}

void stopWindowServices() noexcept {
  const std::uint64_t deadline = monotonicUsec() + shutdownWaitUsec;
  disconnectSoundServer(deadline);
  disconnectBus(deadline);
}

HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
  if (className == nullptr || std::wcscmp(className, playerWindowClass) != 0 ||
      windowName != nullptr)
    return nullptr;
  try {
    // Without a connection (none yet, or it just broke) a new one is started; its answers
    // come in at later reports.
    if (busConnected()) readBus();  // drops a connection that broke
    if (!busConnected() && (!connectBus() || !readBus())) return nullptr;
    askUnknownProcesses();
    readSoundServer();
    if (!hasPlayers()) return nullptr;
    if (const std::optional<int> held = levelHeldBack()) setEveryPlayerLevel(*held);
    return &everyPlayer;
  } catch (...) {
    return nullptr;
  }
}

// Never waits: neither the Set nor a stream's volume waits for its answer, so the time-out has
// nothing to bound.
LRESULT SendMessageTimeoutW(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT /*flags*/,
                            UINT /*timeoutMs*/, PDWORD_PTR result) {
  if (result != nullptr) *result = 0;
  if (window != &everyPlayer || message != WM_USER || lParam != setVolumeRequest || !busConnected())
    return 0;
  // The player's scale is 0..255; MPRIS takes 0.0..1.0 and players misread values outside it.
  const auto level = static_cast<std::int32_t>(static_cast<std::uint32_t>(wParam));
  try {
    setEveryPlayerLevel(std::clamp(level, 0, maximumPlayerLevel));
  } catch (...) {
    return 0;
  }
  return 1;
}
