#pragma once
// How the player's window is reached on Windows: its main window, by its class, takes a level
// (0..255) as the message WM_USER with the level in wParam and this request number in lParam.
// Builds everywhere: no platform header needed.

#include <cstdint>

constexpr const wchar_t* playerWindowClass = L"Winamp v1.x";
constexpr std::intptr_t setVolumeRequest = 122;
constexpr int maximumPlayerLevel = 255;
