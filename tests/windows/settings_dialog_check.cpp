// The settings dialog of the Windows DLL through its controls, as a user meets it. The
// plugin's configure runs on the host's GUI thread, from inside that thread's message loop;
// this thread finds the dialog, reads and works its controls, and closes it in each of the
// user's ways. Afterwards the saved file and, through talk reports on the real player
// window, the live percentages.

// windows.h (through wine_check.h) before commctrl.h.
#include "wine_check.h"
// clang-format off
#include <commctrl.h>
// clang-format on

#include <cstdio>
#include <cwchar>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "config/native_dialog.h"
#include "ui_config/dialog_form.h"

namespace wine_check {
namespace {
using namespace native_dialog;

constexpr UINT openSettingsRequest = WM_APP + 1;
constexpr DWORD waitMs = 10000;  // for anything that should take a moment

std::string narrow(const std::wstring& text) { return {text.begin(), text.end()}; }

std::string textOf(HWND window) {
  wchar_t text[256] = {};
  GetWindowTextW(window, text, 256);
  return narrow(text);
}

// The host's GUI thread: a visible window of its own and a message loop. Opening the
// settings calls the plugin's configure from inside that loop, as the client does.
class GuiThread {
 public:
  explicit GuiThread(const Plugin& plugin) : plugin(plugin) {
    ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    returned = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread = CreateThread(nullptr, 0, run, this, 0, &id);
    HANDLE waitFor[] = {ready, thread};
    if (WaitForMultipleObjects(2, waitFor, FALSE, waitMs) != WAIT_OBJECT_0 || window == nullptr)
      fail("the host's GUI thread did not come up");
  }
  ~GuiThread() {
    if (WaitForSingleObject(thread, 0) == WAIT_TIMEOUT) PostMessageW(window, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(thread, waitMs) != WAIT_OBJECT_0) {
      fail("the host's GUI thread did not end");
      TerminateThread(thread, 1);
    }
    CloseHandle(thread);
    CloseHandle(ready);
    CloseHandle(returned);
  }
  GuiThread(const GuiThread&) = delete;
  GuiThread& operator=(const GuiThread&) = delete;

  void openSettings() { PostMessageW(window, openSettingsRequest, 0, 0); }
  bool configureReturned() { return WaitForSingleObject(returned, waitMs) == WAIT_OBJECT_0; }

  HWND window = nullptr;
  DWORD id = 0;
  std::string console;  // what configure printed
  // Read on the GUI thread itself: after a quit its window goes with it.
  bool enabledAfterConfigure = false;

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<GuiThread*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == openSettingsRequest) {
      self->console = consoleOutput([&] { self->plugin->configure(nullptr, nullptr); });
      self->enabledAfterConfigure = IsWindowEnabled(window) != FALSE;
      SetEvent(self->returned);
      return 0;
    }
    if (message == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcW(window, message, wParam, lParam);
  }

  static DWORD WINAPI run(void* parameter) {
    auto* self = static_cast<GuiThread*>(parameter);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"DuckvoltCheckClient";
    RegisterClassW(&windowClass);  // a second thread finds it registered
    self->window = CreateWindowExW(0, windowClass.lpszClassName, L"Voice client",
                                   WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 400, 300, nullptr,
                                   nullptr, windowClass.hInstance, nullptr);
    SetWindowLongPtrW(self->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    SetEvent(self->ready);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    return 0;
  }

  const Plugin& plugin;
  HANDLE ready = nullptr;
  HANDLE returned = nullptr;
  HANDLE thread = nullptr;
};

BOOL CALLBACK findDialog(HWND window, LPARAM found) {
  wchar_t className[16] = {};
  GetClassNameW(window, className, 16);
  if (std::wcscmp(className, L"#32770") != 0 || !IsWindowVisible(window)) return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

HWND waitForDialog(DWORD threadId) {
  for (DWORD waited = 0; waited < waitMs; waited += 10) {
    HWND dialog = nullptr;
    EnumThreadWindows(threadId, findDialog, reinterpret_cast<LPARAM>(&dialog));
    if (dialog != nullptr) return dialog;
    Sleep(10);
  }
  return nullptr;
}

struct Controls {
  HWND spinBox, arrows, slider;
};

Controls controlsOf(HWND dialog, bool lower) {
  return {GetDlgItem(dialog, lower ? spinBox : spinBox_2),
          GetDlgItem(dialog, lower ? spinBoxArrows : spinBoxArrows_2),
          GetDlgItem(dialog, lower ? horizontalSlider : horizontalSlider_2)};
}

int sliderValue(HWND slider) { return static_cast<int>(SendMessageW(slider, TBM_GETPOS, 0, 0)); }

// Both controls of a pair show the value.
void expectPair(HWND dialog, bool lower, int value, const std::string& what) {
  const Controls pair = controlsOf(dialog, lower);
  const std::string which = what + (lower ? ", lower pair" : ", raise pair");
  expectEqual(textOf(pair.spinBox), std::to_string(value), which + ": spin box");
  expectEqual(sliderValue(pair.slider), value, which + ": slider");
}

void pressKey(HWND window, WPARAM key) {
  SendMessageW(window, WM_KEYDOWN, key, 0);
  SendMessageW(window, WM_KEYUP, key, 0);
}

void type(HWND spinBox, const wchar_t* text) {
  SendMessageW(spinBox, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

RECT rectOf(HWND dialog, int control) {
  RECT rect{};
  GetWindowRect(GetDlgItem(dialog, control), &rect);
  return rect;
}

// What the first dialog shows besides the values: texts, ranges, layout, ownership, theme.
void checkFrame(HWND dialog, const GuiThread& gui) {
  expectEqual(textOf(dialog), std::string(dialogTitle), "dialog title");
  expectEqual(textOf(GetDlgItem(dialog, label)), std::string(lowerLabelText), "label");
  expectEqual(textOf(GetDlgItem(dialog, label_2)), std::string(raiseLabelText), "label_2");
  RECT client{};
  GetClientRect(dialog, &client);
  if (client.right < dialogWidth || client.bottom < dialogHeight)
    fail("the dialog is smaller than the Qt form");
  expectEqual(textOf(GetDlgItem(dialog, IDOK)), std::string("OK"), "OK button");
  expectEqual(textOf(GetDlgItem(dialog, IDCANCEL)), std::string("Cancel"), "Cancel button");
  for (bool lower : {true, false}) {
    const Controls pair = controlsOf(dialog, lower);
    const std::string which = lower ? "lower pair" : "raise pair";
    expectEqual(SendMessageW(pair.slider, TBM_GETRANGEMIN, 0, 0), LRESULT{0},
                which + " slider min");
    expectEqual(SendMessageW(pair.slider, TBM_GETRANGEMAX, 0, 0), LRESULT{100},
                which + " slider max");
    int minimum = -1;
    int maximum = -1;
    SendMessageW(pair.arrows, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&minimum),
                 reinterpret_cast<LPARAM>(&maximum));
    expectEqual(minimum, 0, which + " spin box min");
    expectEqual(maximum, 100, which + " spin box max");
    if (reinterpret_cast<HWND>(SendMessageW(pair.arrows, UDM_GETBUDDY, 0, 0)) != pair.spinBox)
      fail(which + ": the up-down control is not the edit field's");
  }

  // The Qt form's rows: label and spin box side by side, the slider below; the lower pair
  // above the raise pair; OK left of Cancel at the bottom.
  const RECT labelRect = rectOf(dialog, label);
  const RECT spinRect = rectOf(dialog, spinBox);
  const RECT sliderRect = rectOf(dialog, horizontalSlider);
  const RECT label2Rect = rectOf(dialog, label_2);
  const RECT slider2Rect = rectOf(dialog, horizontalSlider_2);
  const RECT okRect = rectOf(dialog, IDOK);
  const RECT cancelRect = rectOf(dialog, IDCANCEL);
  if (!(labelRect.top < spinRect.bottom && spinRect.top < labelRect.bottom &&
        labelRect.right <= spinRect.left))
    fail("the label and its spin box are not on one row");
  if (!(spinRect.bottom <= sliderRect.top && sliderRect.bottom <= label2Rect.top &&
        label2Rect.top < slider2Rect.top && slider2Rect.bottom <= okRect.top))
    fail("the rows are not in the Qt form's order");
  if (!(okRect.right <= cancelRect.left && okRect.top == cancelRect.top))
    fail("OK and Cancel are not side by side, OK first");

  if (GetWindow(dialog, GW_OWNER) != nullptr) fail("the dialog has an owner window");
  if (GetWindowThreadProcessId(dialog, nullptr) != gui.id)
    fail("the dialog does not run on the thread that called configure");
  if (IsWindowEnabled(gui.window)) fail("the host's window takes input while the dialog is open");
  // Version 6 buttons know their ideal size; the classic ones do not.
  SIZE ideal{};
  if (!SendMessageW(GetDlgItem(dialog, IDOK), BCM_GETIDEALSIZE, 0,
                    reinterpret_cast<LPARAM>(&ideal)))
    fail("the dialog's controls are not the themed (version 6) ones");
}

enum class Closing { ok, cancel, escape, windowClose, quit };

const char* nameOf(Closing closing) {
  switch (closing) {
    case Closing::ok: return "OK";
    case Closing::cancel: return "Cancel";
    case Closing::escape: return "Escape";
    case Closing::windowClose: return "the window's close";
    case Closing::quit: return "the application quitting";
  }
  return "?";
}

void close(HWND dialog, const GuiThread& gui, Closing closing) {
  switch (closing) {
    case Closing::ok: PostMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0); break;
    case Closing::cancel: PostMessageW(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0); break;
    case Closing::escape: {
      // Posted to the focused control, so that the dialog manager sees it as a key press.
      GUITHREADINFO info{};
      info.cbSize = sizeof info;
      GetGUIThreadInfo(gui.id, &info);
      PostMessageW(info.hwndFocus != nullptr ? info.hwndFocus : dialog, WM_KEYDOWN, VK_ESCAPE, 0);
      break;
    }
    case Closing::windowClose: PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0); break;
    case Closing::quit: PostThreadMessageW(gui.id, WM_QUIT, 0, 0); break;
  }
}

struct DialogCase {
  const char* name;
  std::optional<std::string> settings;  // the file when the dialog opens; none: no file
  int shownLower, shownRaise;
  std::function<void(HWND)> work;  // what the user does before closing
  Closing closing;
  std::string saved;                   // the file afterwards
  std::uint32_t lowerWire, raiseWire;  // the live percentages, as the next reports send them
};

const char* const startFile = "30\r\n80\r\n";

// In order, on one loaded plugin: each dialog reads what the one before it left.
std::vector<DialogCase> dialogCases() {
  return {
      {"a file of 30 and 80", startFile, 30, 80,
       [](HWND dialog) {
         // The slider by its own keys: the spin box follows.
         const Controls lower = controlsOf(dialog, true);
         pressKey(lower.slider, VK_RIGHT);
         pressKey(lower.slider, VK_RIGHT);
         expectPair(dialog, true, 32, "after two steps of the lower slider");
         // Typing into the spin box, then its arrow key: the slider follows.
         const Controls raise = controlsOf(dialog, false);
         type(raise.spinBox, L"64");
         expectPair(dialog, false, 64, "after typing 64");
         pressKey(raise.spinBox, VK_UP);
         expectPair(dialog, false, 65, "after the up arrow");
       },
       Closing::ok, "32\r\n65\r\n", 81, 165},
      {"a hand-edited file of 150 and -5", "150\r\n-5\r\n", 100, 0, nullptr, Closing::escape,
       "100\r\n0\r\n", 254, 0},
      {"a stored raise of 0", "20\r\n0\r\n", 20, 100,
       [](HWND dialog) {
         type(controlsOf(dialog, true).spinBox, L"150");
         expectPair(dialog, true, 100, "after typing 150");
       },
       Closing::cancel, "100\r\n100\r\n", 254, 254},
      {"no file: what the previous dialog read", std::nullopt, 20, 100, nullptr,
       Closing::windowClose, "20\r\n100\r\n", 51, 254},
      {"a run ended from outside", "40\r\n60\r\n", 40, 60,
       [](HWND dialog) { pressKey(controlsOf(dialog, true).slider, VK_END); }, Closing::quit,
       "40\r\n60\r\n", 51, 254},
  };
}

void playDialogCase(const Plugin& plugin, Player& player, const DialogCase& c, bool first) {
  const std::string where = std::string("settings dialog, ") + c.name;
  writeSettings(c.settings);
  GuiThread gui(plugin);
  if (gui.window == nullptr) return;
  gui.openSettings();
  HWND dialog = waitForDialog(gui.id);
  if (dialog == nullptr) {
    fail(where + ": no dialog came up");
    return;
  }
  if (first) checkFrame(dialog, gui);
  expectPair(dialog, true, c.shownLower, where + ", opened");
  expectPair(dialog, false, c.shownRaise, where + ", opened");
  if (c.work) c.work(dialog);

  close(dialog, gui, c.closing);
  if (!gui.configureReturned()) {
    fail(where + ": closing by " + nameOf(c.closing) + " did not end configure");
    return;
  }
  if (IsWindow(dialog)) fail(where + ": the dialog outlived configure");
  if (!gui.enabledAfterConfigure) fail(where + ": the host's window stays disabled");
  expectEqual(gui.console, std::string("PLUGIN: configure\n"), where + ": console");
  expectEqual(settingsFileBytes(), c.saved, where + ": the file after " + nameOf(c.closing));

  if (!player.start()) return;
  const LONG before = player.count();
  plugin->onTalkStatusChangeEvent(1, 1, 0, 20);
  plugin->onTalkStatusChangeEvent(1, 0, 0, 20);
  const std::vector<Record> sent = player.volumeMessagesSince(before);
  expectEqual(sent.size(), std::size_t{2}, where + ": volume messages of two reports");
  if (sent.size() != 2) return;
  expectEqual(sent[0].wParam, c.lowerWire, where + ": live lower percentage on the wire");
  expectEqual(sent[1].wParam, c.raiseWire, where + ": live raise percentage on the wire");
}
}  // namespace

void checkSettingsDialog(Player& player) {
  resetHost();
  writeSettings(startFile);
  Plugin plugin;
  if (!plugin.loaded()) return;
  plugin->setFunctionPointers(table());
  consoleOutput([&] { plugin->init(); });
  bool first = true;
  for (const DialogCase& c : dialogCases()) {
    playDialogCase(plugin, player, c, first);
    first = false;
  }
  consoleOutput([&] { plugin->shutdown(); });
}

namespace {
// The screen's pixels under the window, frame included, as a 24-bit bottom-up BMP file.
bool saveWindowImage(HWND window, const char* path) {
  RECT rect{};
  GetWindowRect(window, &rect);
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  const int stride = (width * 3 + 3) & ~3;
  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = width;
  info.biHeight = height;
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  info.biSizeImage = static_cast<DWORD>(stride * height);
  std::vector<char> pixels(info.biSizeImage);

  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  const HGDIOBJ previous = SelectObject(memory, bitmap);
  const bool copied = BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY) &&
                      GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(),
                                reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS) == height;
  SelectObject(memory, previous);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  if (!copied) return false;

  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;  // "BM"
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = file.bfOffBits + info.biSizeImage;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&file), sizeof file);
  out.write(reinterpret_cast<const char*>(&info), sizeof info);
  out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
  return static_cast<bool>(out);
}
}  // namespace

int screenshotSettingsDialog(const char* imagePath) {
  resetHost();
  writeSettings(startFile);
  Plugin plugin;
  if (!plugin.loaded()) return 1;
  plugin->setFunctionPointers(table());
  consoleOutput([&] { plugin->init(); });
  bool saved = false;
  {
    GuiThread gui(plugin);
    gui.openSettings();
    HWND dialog = waitForDialog(gui.id);
    if (dialog != nullptr) {
      Sleep(1000);  // drawn, on a display that takes its time
      saved = saveWindowImage(dialog, imagePath);
      close(dialog, gui, Closing::cancel);
      gui.configureReturned();
    }
  }
  consoleOutput([&] { plugin->shutdown(); });
  if (!saved) std::fprintf(stderr, "no image of the settings dialog\n");
  return saved ? 0 : 1;
}

}  // namespace wine_check
