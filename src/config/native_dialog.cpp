// The settings dialog of the Windows builds. The voice client's Qt cannot be built against
// here, so the dialog is made of user32 and comctl32 controls with the Qt dialog's content:
// per percentage a label and a spin box (an edit field with an up-down control) on one row,
// a slider (trackbar) below; OK and Cancel at the bottom. Slider and spin box follow each
// other; closing the dialog in any of the user's ways captures both sliders.

#include "config/native_dialog.h"

// windows.h (through window_services.h) before commctrl.h.
#include "players/window_services.h"
// clang-format off
#include <commctrl.h>
// clang-format on

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <optional>
#include <vector>

#include "config/configure_flow.h"
#include "ui_config/dialog_form.h"

namespace {
using namespace native_dialog;

// A percentage's three controls.
struct Pair {
  int label;
  int spinBox;
  int arrows;
  int slider;
};
constexpr Pair lowerPair{label, spinBox, spinBoxArrows, horizontalSlider};
constexpr Pair raisePair{label_2, spinBox_2, spinBoxArrows_2, horizontalSlider_2};
constexpr Pair pairs[] = {lowerPair, raisePair};
constexpr int maximumPercent = 100;

// The form's texts (ASCII) as user32 takes them.
template <std::size_t size>
struct WideText {
  wchar_t text[size];
};
template <std::size_t size>
constexpr WideText<size> widened(const char (&text)[size]) {
  WideText<size> wide{};
  for (std::size_t i = 0; i < size; ++i) wide.text[i] = static_cast<wchar_t>(text[i]);
  return wide;
}
constexpr WideText lowerLabel = widened(lowerLabelText);
constexpr WideText raiseLabel = widened(raiseLabelText);
constexpr WideText title = widened(dialogTitle);

struct DialogRun {
  DialogPercents shown{};
  // The calling thread's windows that this dialog disabled, as QDialog::exec does for a
  // dialog without a parent; enabled again before the dialog goes.
  std::vector<HWND> disabled;
  bool syncing = false;                      // a control change of our own making, not the user's
  std::optional<DialogPercents> closedWith;  // by OK, Cancel, Escape or the window's close
};

HMODULE thisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&thisModule), &module);
  return module;
}

BOOL CALLBACK collectEnabledWindow(HWND window, LPARAM windows) noexcept {
  if (!IsWindowVisible(window) || !IsWindowEnabled(window)) return TRUE;
  try {
    reinterpret_cast<std::vector<HWND>*>(windows)->push_back(window);
    return TRUE;
  } catch (...) {
    return FALSE;  // out of memory: the windows found so far are disabled
  }
}

void disableThreadWindows(DialogRun& run) {
  EnumThreadWindows(GetCurrentThreadId(), collectEnabledWindow,
                    reinterpret_cast<LPARAM>(&run.disabled));
  for (HWND window : run.disabled) EnableWindow(window, FALSE);
}

// Before the dialog is destroyed, so that activation returns to the host's window.
void enableThreadWindows(DialogRun& run) {
  for (HWND window : run.disabled)
    if (IsWindow(window)) EnableWindow(window, TRUE);
  run.disabled.clear();
}

const Pair* pairWith(int control) {
  for (const Pair& pair : pairs)
    if (control == pair.spinBox || control == pair.slider) return &pair;
  return nullptr;
}

int sliderValue(HWND dialog, const Pair& pair) {
  return static_cast<int>(SendDlgItemMessageW(dialog, pair.slider, TBM_GETPOS, 0, 0));
}

void showInSpinBox(DialogRun& run, HWND dialog, const Pair& pair, int value) {
  run.syncing = true;
  SetDlgItemInt(dialog, pair.spinBox, static_cast<UINT>(value), FALSE);
  SendDlgItemMessageW(dialog, pair.arrows, UDM_SETPOS32, 0, value);
  run.syncing = false;
}

// The spin box's text as a percentage: digits only, anything above 100 read as 101; -1 while
// it holds no number (empty, or mid-edit).
int typedValue(HWND dialog, const Pair& pair) {
  wchar_t text[16] = {};
  const int length = GetDlgItemTextW(dialog, pair.spinBox, text, 16);
  if (length <= 0) return -1;
  int value = 0;
  for (int i = 0; i < length; ++i) {
    if (text[i] < L'0' || text[i] > L'9') return -1;
    value = std::min(value * 10 + (text[i] - L'0'), maximumPercent + 1);
  }
  return value;
}

// Typing or the arrows changed the spin box: the slider follows, and a value above 100
// shows as 100.
void onSpinBoxChanged(DialogRun& run, HWND dialog, const Pair& pair) {
  int value = typedValue(dialog, pair);
  if (value < 0) return;
  if (value > maximumPercent) {
    value = maximumPercent;
    showInSpinBox(run, dialog, pair, value);
    SendDlgItemMessageW(dialog, pair.spinBox, EM_SETSEL, 3, 3);
  }
  SendDlgItemMessageW(dialog, pair.slider, TBM_SETPOS, TRUE, value);
}

// Leaving a spin box that holds no number (or "007") shows the slider's value again.
void onSpinBoxLeft(DialogRun& run, HWND dialog, const Pair& pair) {
  showInSpinBox(run, dialog, pair, sliderValue(dialog, pair));
}

HWND addControl(HWND dialog, const wchar_t* className, const wchar_t* text, DWORD style,
                DWORD exStyle, int id, const RECT& at, HFONT font) {
  HWND control =
      CreateWindowExW(exStyle, className, text, WS_CHILD | WS_VISIBLE | style, at.left, at.top,
                      at.right - at.left, at.bottom - at.top, dialog,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), thisModule(), nullptr);
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return control;
}

SIZE textSize(HDC dc, const wchar_t* text) {
  SIZE size{};
  GetTextExtentPoint32W(dc, text, static_cast<int>(std::wcslen(text)), &size);
  return size;
}

// Lays the controls out from the dialog font's metrics, at least as large as the Qt form,
// and puts the dialog in the middle of its screen's work area.
void buildControls(HWND dialog, const DialogPercents& shown) {
  const auto font = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
  HDC dc = GetDC(dialog);
  const HGDIOBJ previousFont = SelectObject(dc, font);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  const LONG labelWidth =
      std::max(textSize(dc, lowerLabel.text).cx, textSize(dc, raiseLabel.text).cx);
  const LONG digitsWidth = textSize(dc, L"100").cx;
  const LONG buttonTextWidth = textSize(dc, L"Cancel").cx;
  SelectObject(dc, previousFont);
  ReleaseDC(dialog, dc);

  constexpr LONG margin = 11;
  constexpr LONG gap = 6;
  const LONG lineHeight = metrics.tmHeight;
  const LONG spinHeight = lineHeight + 9;
  const LONG spinWidth = digitsWidth + 16 + GetSystemMetrics(SM_CXVSCROLL);
  const LONG sliderHeight = std::max<LONG>(26, lineHeight + 10);
  const LONG buttonWidth = std::max<LONG>(75, buttonTextWidth + 24);
  const LONG buttonHeight = lineHeight + 11;
  const LONG width = std::max<LONG>(dialogWidth, 2 * margin + labelWidth + gap + spinWidth);

  LONG top = margin;
  for (const Pair& pair : pairs) {
    const bool lower = pair.slider == horizontalSlider;
    const LONG labelTop = top + (spinHeight - lineHeight) / 2;
    addControl(dialog, L"Static", lower ? lowerLabel.text : raiseLabel.text,
               SS_LEFTNOWORDWRAP | SS_NOPREFIX, 0, pair.label,
               {margin, labelTop, margin + labelWidth, labelTop + lineHeight}, font);
    HWND edit = addControl(
        dialog, L"Edit", L"", WS_TABSTOP | ES_NUMBER | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE,
        pair.spinBox, {width - margin - spinWidth, top, width - margin, top + spinHeight}, font);
    HWND arrows = addControl(
        dialog, UPDOWN_CLASSW, L"",
        UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS | UDS_NOTHOUSANDS | UDS_HOTTRACK, 0,
        pair.arrows, {0, 0, 0, 0}, font);
    SendMessageW(arrows, UDM_SETBUDDY, reinterpret_cast<WPARAM>(edit), 0);
    SendMessageW(arrows, UDM_SETRANGE32, 0, maximumPercent);
    top += spinHeight + 4;
    HWND slider = addControl(dialog, TRACKBAR_CLASSW, L"", WS_TABSTOP | TBS_HORZ | TBS_NOTICKS, 0,
                             pair.slider, {margin, top, width - margin, top + sliderHeight}, font);
    SendMessageW(slider, TBM_SETRANGEMIN, FALSE, 0);
    SendMessageW(slider, TBM_SETRANGEMAX, FALSE, maximumPercent);
    SendMessageW(slider, TBM_SETLINESIZE, 0, 1);
    SendMessageW(slider, TBM_SETPAGESIZE, 0, 10);
    top += sliderHeight + 14;
  }

  const LONG height = std::max<LONG>(dialogHeight, top + buttonHeight + margin);
  const LONG buttonTop = height - margin - buttonHeight;
  const LONG cancelLeft = width - margin - buttonWidth;
  const LONG okLeft = cancelLeft - gap - buttonWidth;
  addControl(dialog, L"Button", L"OK", WS_TABSTOP | BS_DEFPUSHBUTTON, 0, IDOK,
             {okLeft, buttonTop, okLeft + buttonWidth, buttonTop + buttonHeight}, font);
  addControl(dialog, L"Button", L"Cancel", WS_TABSTOP | BS_PUSHBUTTON, 0, IDCANCEL,
             {cancelLeft, buttonTop, cancelLeft + buttonWidth, buttonTop + buttonHeight}, font);

  // The sliders take the values first: they clamp them to 0..100 for the spin boxes.
  const int values[] = {shown.lower, shown.raise};
  for (int i = 0; i < 2; ++i)
    SendDlgItemMessageW(dialog, pairs[i].slider, TBM_SETPOS, TRUE, values[i]);

  RECT frame{0, 0, width, height};
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_EXSTYLE)));
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(dialog, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const LONG frameWidth = frame.right - frame.left;
  const LONG frameHeight = frame.bottom - frame.top;
  const RECT& work = monitor.rcWork;
  SetWindowPos(dialog, nullptr, work.left + (work.right - work.left - frameWidth) / 2,
               work.top + (work.bottom - work.top - frameHeight) / 2, frameWidth, frameHeight,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CALLBACK dialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  auto* run = reinterpret_cast<DialogRun*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      run = reinterpret_cast<DialogRun*>(lParam);
      buildControls(dialog, run->shown);
      for (const Pair& pair : pairs) showInSpinBox(*run, dialog, pair, sliderValue(dialog, pair));
      return TRUE;  // focus to the first tab stop, the lower spin box
    }
    case WM_HSCROLL: {
      const Pair* pair = pairWith(GetDlgCtrlID(reinterpret_cast<HWND>(lParam)));
      if (pair == nullptr) return FALSE;
      showInSpinBox(*run, dialog, *pair, sliderValue(dialog, *pair));
      return TRUE;
    }
    case WM_COMMAND: {
      const int control = LOWORD(wParam);
      if (control == IDOK || control == IDCANCEL) {
        // OK, Cancel, Escape and the window's close all keep the values shown.
        run->closedWith =
            DialogPercents{sliderValue(dialog, lowerPair), sliderValue(dialog, raisePair)};
        enableThreadWindows(*run);
        EndDialog(dialog, control);
        return TRUE;
      }
      const Pair* pair = pairWith(control);
      if (pair == nullptr || run->syncing) return FALSE;
      if (HIWORD(wParam) == EN_CHANGE) onSpinBoxChanged(*run, dialog, *pair);
      if (HIWORD(wParam) == EN_KILLFOCUS) onSpinBoxLeft(*run, dialog, *pair);
      return TRUE;
    }
    default: return FALSE;
  }
}

// An empty dialog frame with its title and the shell's dialog font; the controls are made at
// WM_INITDIALOG. DLGTEMPLATE, then menu, class, title and the font, as WORDs.
std::vector<WORD> dialogTemplate() {
  DLGTEMPLATE frame{};
  frame.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SHELLFONT;
  std::vector<WORD> words(sizeof frame / sizeof(WORD));
  std::memcpy(words.data(), &frame, sizeof frame);
  const auto append = [&](const wchar_t* text) {
    for (; *text != L'\0'; ++text) words.push_back(static_cast<WORD>(*text));
    words.push_back(0);
  };
  words.push_back(0);  // no menu
  words.push_back(0);  // the dialog class
  append(title.text);
  words.push_back(8);  // points
  append(L"MS Shell Dlg");
  return words;
}

// Themed (version 6) controls need our own manifest, active while the dialog runs: the
// host's manifest does not speak for a plugin.
class ThemedControls {
 public:
  ThemedControls() {
    ACTCTXW request{};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.hModule = thisModule();
    request.lpResourceName = MAKEINTRESOURCEW(2);  // ISOLATIONAWARE_MANIFEST_RESOURCE_ID
    context = CreateActCtxW(&request);
    if (context != INVALID_HANDLE_VALUE && !ActivateActCtx(context, &cookie)) {
      ReleaseActCtx(context);
      context = INVALID_HANDLE_VALUE;
    }
    INITCOMMONCONTROLSEX classes{sizeof classes,
                                 ICC_BAR_CLASSES | ICC_UPDOWN_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&classes);
  }
  ~ThemedControls() {
    if (context == INVALID_HANDLE_VALUE) return;
    DeactivateActCtx(0, cookie);
    ReleaseActCtx(context);
  }
  ThemedControls(const ThemedControls&) = delete;
  ThemedControls& operator=(const ThemedControls&) = delete;

 private:
  HANDLE context = INVALID_HANDLE_VALUE;
  ULONG_PTR cookie = 0;
};
}  // namespace

std::optional<DialogPercents> runDialogView() {
  DialogRun run;
  run.shown = readDialogPercents();
  const std::vector<WORD> frame = dialogTemplate();
  const ThemedControls themed;
  disableThreadWindows(run);
  // No owner: the dialog belongs to no host window, as the Qt dialog has no parent.
  DialogBoxIndirectParamW(thisModule(), reinterpret_cast<LPCDLGTEMPLATEW>(frame.data()), nullptr,
                          dialogProc, reinterpret_cast<LPARAM>(&run));
  enableThreadWindows(run);  // when the dialog could not be made, or a quit ended it
  return run.closedWith;
}
