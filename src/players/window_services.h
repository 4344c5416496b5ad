#pragma once
// The player's window, behind the Windows names the ducking code uses. On Windows these are
// user32's own (window_services_user32.cpp); on Linux the plugin library links the players on
// the session bus and the sound server (window_services_linux.cpp), and the unit tests link a
// recorder.

#include "players/winamp_protocol.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdint>

struct PlayerWindow;
using HWND = PlayerWindow*;
using UINT = unsigned int;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using DWORD_PTR = std::uintptr_t;
using PDWORD_PTR = DWORD_PTR*;
using LPCWSTR = const wchar_t*;
constexpr UINT WM_USER = 0x0400;
constexpr UINT SMTO_NORMAL = 0x0000;
constexpr UINT SMTO_ABORTIFHUNG = 0x0002;

HWND FindWindowW(LPCWSTR className, LPCWSTR windowName);
LRESULT SendMessageTimeoutW(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags,
                            UINT timeoutMs, PDWORD_PTR result);
#endif

// Start-up: prepares what the first talk report needs (on Linux the bus and sound server
// connections, the players and their streams), so that no report has to wait for it.
void startWindowServices() noexcept;
// Shut-down: lets the last volume reach the players (waiting briefly), then disconnects.
void stopWindowServices() noexcept;

// How long a talk report waits for the player to take a volume. A player that stops
// answering must not hold the voice client's thread; the next report sends the volume again.
constexpr UINT playerAnswerTimeoutMs = 100;
constexpr UINT playerSendFlags = SMTO_NORMAL | SMTO_ABORTIFHUNG;
