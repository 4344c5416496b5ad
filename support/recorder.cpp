/*
 * Stands in for the window services: FindWindowW records each look-up and hands out a local dummy
 * window while playerRunning is set, and SendMessageTimeoutW records each message and reports
 * success with a zero result.
 */
#include "recorder.h"

#include <iterator>

#include "players/window_services.h"

struct PlayerWindow {};

namespace recorder {
namespace {
PlayerWindow window;
}
std::vector<Lookup> lookups;
std::vector<Message> messages;
bool playerRunning = true;

std::uintptr_t playerWindow() { return reinterpret_cast<std::uintptr_t>(&window); }

void reset() {
  lookups.clear();
  messages.clear();
  playerRunning = true;
}
}  // namespace recorder

void startWindowServices() noexcept {}
void stopWindowServices() noexcept {}

HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
  recorder::Lookup& lookup = recorder::lookups.emplace_back();
  const wchar_t* from = className ? className : L"(null)";
  std::size_t i = 0;
  // Copies at most 31 characters and always terminates, so a longer class name is cut to fit the
  // 32-character array; a null class is recorded as the text (null).
  for (; i + 1 < std::size(lookup.classNameText) && from[i] != L'\0'; ++i)
    lookup.classNameText[i] = from[i];
  lookup.classNameText[i] = L'\0';
  lookup.hasTitle = windowName != nullptr;
  return recorder::playerRunning ? &recorder::window : nullptr;
}

LRESULT SendMessageTimeoutW(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags,
                            UINT timeoutMs, PDWORD_PTR result) {
  recorder::messages.push_back(
      {reinterpret_cast<std::uintptr_t>(window), message, wParam, lParam, flags, timeoutMs});
  if (result != nullptr) *result = 0;
  return 1;
}
