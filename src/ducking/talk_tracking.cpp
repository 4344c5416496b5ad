#include "ducking/talk_tracking.h"

namespace {
// One count for all connections, never reset while the library is loaded.
std::int32_t talkingCount;
bool ownTalking;
bool othersStarted;  // some other client started since the count was last at zero

std::int32_t liveLowerPercent;
std::int32_t liveRaisePercent;

// Synchronous, as the player expects, but never longer than playerAnswerTimeoutMs: a volume
// that times out is dropped, and the next report sends the current one.
void sendPlayerMessage(HWND player, std::int32_t percent) {
  if (player == nullptr) return;
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(player, WM_USER, playerVolume(percent), setVolumeRequest, playerSendFlags,
                      playerAnswerTimeoutMs, &ignored);
}

void applyVolume(HWND player) {
  if (talkingCount == 0) {
    sendPlayerMessage(player, liveRaisePercent);
    othersStarted = false;
  } else if (talkingCount > 0) {
    sendPlayerMessage(player, liveLowerPercent);
  }
}
}  // namespace

// x87 would keep the product in 80 bits, where 20 x 2.55 truncates to 50 instead of 51.
#if defined(__i386__) && !defined(__SSE2_MATH__)
#error "build with -msse2 -mfpmath=sse: the volume product must be a plain double multiplication"
#endif

WPARAM playerVolume(std::int32_t percent) {
  const double product = percent * 2.55;
  const auto wire = static_cast<std::int64_t>(product);
  return static_cast<WPARAM>(static_cast<std::uint32_t>(wire));
}

void onTalkStatusChange(ConnectionId connection, int status, int /*isReceivedWhisper*/,
                        ClientId clientId) {
  HWND player = FindWindowW(playerWindowClass, nullptr);

  // The own client is the one counted at most once. Without its ID nobody is singled out.
  ClientId referenceClientId = 0;
  const bool isOwn = hostFunctions().getClientID(connection, &referenceClientId) == 0 &&
                     clientId == referenceClientId;

  if (status == 1) {
    if (isOwn) {
      if (!ownTalking) {
        ownTalking = true;
        ++talkingCount;
      }
    } else {
      ++talkingCount;
      othersStarted = true;
    }
  } else if (status == 0) {
    if (isOwn) {
      if (ownTalking) {
        --talkingCount;
        ownTalking = false;
      }
    } else if (othersStarted) {
      --talkingCount;
    }
  }
  applyVolume(player);
}

void raiseVolumeAtShutdown() {
  if (talkingCount > 0)
    sendPlayerMessage(FindWindowW(playerWindowClass, nullptr), liveRaisePercent);
}

std::int32_t lowerPercent() { return liveLowerPercent; }
std::int32_t raisePercent() { return liveRaisePercent; }

void setLivePercents(std::int32_t lower, std::int32_t raise) {
  liveLowerPercent = lower;
  liveRaisePercent = raise;
}
