// The pieces the Windows checks share; see wine_check.h.

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "players/window_services.h"
#include "wine_check.h"

namespace wine_check {

namespace {
// Handled by the player's window procedure before anything is recorded, so the sleep it orders
// never shows up in the log as a message.
constexpr UINT hangRequest = WM_APP;

// Counts every failed check of the run; runChecks turns a nonzero count into exit status 1.
int failures;
// Set only in the player process, by runPlayer, and read by record and the window procedure there.
PlayerLog* playerLog;

void record(UINT message, WPARAM wParam, LPARAM lParam) {
  // The atomic increment gives each message its own slot, and count keeps rising past the capacity
  // so volumeMessagesSince can tell that the log overflowed. For example, a count going from 5 to
  // 6 writes slot 5. Records beyond the capacity are dropped.
  const LONG index = InterlockedIncrement(&playerLog->count) - 1;
  if (index < static_cast<LONG>(sizeof playerLog->records / sizeof(Record)))
    playerLog->records[index] = {message, static_cast<std::uint32_t>(wParam),
                                 static_cast<std::int32_t>(lParam)};
}

LRESULT CALLBACK playerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == hangRequest) {
    // The flag lives in shared memory and stays 1 only for the sleep, which lets Player::hang in
    // the checks process see that the hang began.
    InterlockedExchange(&playerLog->hanging, 1);
    Sleep(static_cast<DWORD>(wParam));
    InterlockedExchange(&playerLog->hanging, 0);
    return 0;
  }
  // The delay comes before recording, so a caller of SendMessageW with WM_USER waits that long;
  // other messages are not delayed.
  if (message == WM_USER && playerLog->answerDelayMs > 0)
    Sleep(static_cast<DWORD>(playerLog->answerDelayMs));
  record(message, wParam, lParam);
  // WM_USER is answered here and never reaches DefWindowProcW. WM_DESTROY posts the quit that ends
  // runPlayer's message loop and so the process.
  if (message == WM_USER) return 0;
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(window, message, wParam, lParam);
}
}  // namespace

// ---------------------------------------------------------------- reporting

void fail(const std::string& what) {
  ++failures;
  std::fprintf(stderr, "FAIL: %s\n", what.c_str());
}

int failureCount() { return failures; }

void expectEqual(const std::vector<std::string>& actual, const std::vector<std::string>& expected,
                 const std::string& what) {
  const auto joined = [](const std::vector<std::string>& lines) {
    std::string text;
    // Joins with "] [", so two vectors compare as one string and a failure shows their lines side
    // by side: {"a","b"} gives "a] [b".
    for (const std::string& line : lines) text += (text.empty() ? "" : "] [") + line;
    return text;
  };
  expectEqual(joined(actual), joined(expected), what);
}

double nowMs() {
  LARGE_INTEGER frequency;
  LARGE_INTEGER now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  // Ticks times 1000 over ticks per second: a counter of 25,000,000 at a frequency of 10,000,000
  // gives 2500 ms. The start point is arbitrary, so only differences mean anything.
  return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

// ---------------------------------------------------------------- the player

int runPlayer(const char* mappingName) {
  HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, mappingName);
  // Each setup step exits with its own status (2, 3, 4, 5), which Player::start prints when the
  // window does not come up.
  if (mapping == nullptr) return 2;
  playerLog = static_cast<PlayerLog*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
  if (playerLog == nullptr) return 2;

  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = playerWindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = playerWindowClass;
  if (RegisterClassW(&windowClass) == 0) return 3;
  HWND window =
      CreateWindowExW(0, playerWindowClass, L"Player", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                      CW_USEDEFAULT, 200, 100, nullptr, nullptr, windowClass.hInstance, nullptr);
  if (window == nullptr) return 4;

  const std::string readyName = std::string(mappingName) + "-ready";
  HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, readyName.c_str());
  if (ready == nullptr) return 5;
  // Set only once the window exists, so FindWindowW in the checks process finds it as soon as
  // start returns.
  SetEvent(ready);

  MSG message;
  // Ends on WM_QUIT, where GetMessageW returns 0, or on an error, where it returns -1.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}

Player::Player(DWORD answerDelayMs) {
  // The checks process id keeps parallel runs apart. The player gets this name on its command line
  // and derives the "-ready" event from it the same way.
  mappingName = "duckvolt-wine-check-" + std::to_string(GetCurrentProcessId());
  mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(PlayerLog),
                               mappingName.c_str());
  log = mapping == nullptr
            ? nullptr
            : static_cast<PlayerLog*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
  if (log != nullptr) log->answerDelayMs = static_cast<LONG>(answerDelayMs);
  // A manual-reset event, created unset; start resets it before each launch so an old signal
  // cannot pass for a new player.
  ready = CreateEventA(nullptr, TRUE, FALSE, (mappingName + "-ready").c_str());
}

Player::~Player() {
  stop();
  if (log != nullptr) UnmapViewOfFile(log);
  if (mapping != nullptr) CloseHandle(mapping);
  if (ready != nullptr) CloseHandle(ready);
}

bool Player::start() {
  // Returns at once while a player runs, so calls after every sequence keep one process.
  if (running()) return true;
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring commandLine = L"\"" + std::wstring(self) + L"\" player " +
                             std::wstring(mappingName.begin(), mappingName.end());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  ResetEvent(ready);
  if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info)) {
    fail("the player process does not start");
    return false;
  }
  CloseHandle(info.hThread);
  process = info.hProcess;
  HANDLE waitFor[] = {ready, process};
  // WAIT_OBJECT_0 means the ready event. The process ending first (WAIT_OBJECT_0 + 1) or the 20 s
  // timeout counts as failure. The handle stays in process so stop can still close it.
  if (WaitForMultipleObjects(2, waitFor, FALSE, 20000) != WAIT_OBJECT_0) {
    DWORD status = 0;
    GetExitCodeProcess(process, &status);
    fail("the player window did not come up (player status " + std::to_string(status) + ")");
    return false;
  }
  return true;
}

void Player::stop() {
  if (!running()) return;
  HWND window = FindWindowW(playerWindowClass, nullptr);
  // WM_CLOSE goes through DefWindowProcW to WM_DESTROY and the quit; after 20 s without an exit,
  // the process is terminated.
  if (window != nullptr) PostMessageW(window, WM_CLOSE, 0, 0);
  if (WaitForSingleObject(process, 20000) != WAIT_OBJECT_0) {
    fail("the player did not close");
    TerminateProcess(process, 1);
  }
  CloseHandle(process);
  process = nullptr;
  if (FindWindowW(playerWindowClass, nullptr) != nullptr)
    fail("a player window outlived the player");
}

bool Player::hang(DWORD milliseconds) {
  PostMessageW(FindWindowW(playerWindowClass, nullptr), hangRequest, milliseconds, 0);
  // Polls about every millisecond, up to 10000 times, until the window procedure has begun its
  // sleep.
  for (DWORD waited = 0; waited < 10000; waited += 1) {
    if (log->hanging != 0) return true;
    Sleep(1);
  }
  return false;
}

bool Player::answers(DWORD timeoutMs) {
  DWORD_PTR result = 0;
  // Nonzero only when the player handles WM_NULL within the timeout, which it cannot do before its
  // hang's sleep ends. WM_NULL is recorded but is not WM_USER, so it is never counted as a volume
  // message.
  return SendMessageTimeoutW(FindWindowW(playerWindowClass, nullptr), WM_NULL, 0, 0, SMTO_NORMAL,
                             timeoutMs, &result) != 0;
}

std::vector<Record> Player::volumeMessagesSince(LONG from) const {
  std::vector<Record> found;
  const LONG capacity = static_cast<LONG>(sizeof log->records / sizeof(Record));
  if (log->count > capacity) fail("the player log is full");
  // from is a count read before the action, so slots from to count-1 hold the messages since. For
  // example, from 4 with count 6, holding one WM_USER and one WM_NULL, yields one record.
  for (LONG i = from; i < log->count && i < capacity; ++i)
    if (log->records[i].message == WM_USER) found.push_back(log->records[i]);
  return found;
}

// ---------------------------------------------------------------- the host's side of the table

void resetHost() {
  simhost::reset();
  simhost::State& host = simhost::state;
  // The names, ids and paths here are the ones the expected texts in the checks rely on: client 20
  // on connection 1 is the quoted nickname, and client 7 is "me" in channel 3.
  host.servers[2] = {"Beta", "beta.example.org", 9988, 9};
  host.clients[{1, 20}] = {"Zoe \"the voice\"", 0};
  host.clients[{1, 7}] = {"me", 3};
  host.channels[{1, 3}] = {"Lobby", "Lobby/Quiet corner"};
  host.appPath = "C:\\Voice";
  host.resourcesPath = "C:\\Voice\\resources";
  host.configPath = "C:\\users\\player\\AppData\\Roaming\\Voice";
  host.pluginPath = "C:\\users\\player\\AppData\\Roaming\\Voice\\plugins";
}

HostFunctions table() { return simhost::table(); }

std::vector<std::string> movesMade() {
  std::vector<std::string> lines;
  // One line per move, with fields joined by "|", such as "1|7|3|secret|duckvolt-join".
  for (const simhost::Move& move : simhost::state.moves)
    lines.push_back(std::to_string(move.connection) + "|" + std::to_string(move.client) + "|" +
                    std::to_string(move.channel) + "|" + move.password + "|" + move.returnCode);
  return lines;
}

std::vector<std::string> logLines() {
  std::vector<std::string> lines;
  for (const simhost::LogEntry& entry : simhost::state.logEntries)
    lines.push_back(std::to_string(entry.severity) + "|" + entry.channel + "|" +
                    std::to_string(entry.connection) + "|" + entry.message);
  return lines;
}

std::vector<std::string> pluginCommandsSent() {
  std::vector<std::string> lines;
  for (const simhost::PluginCommand& command : simhost::state.pluginCommands)
    lines.push_back(std::to_string(command.connection) + "|" + command.pluginId + "|" +
                    command.command + "|" + std::to_string(command.targetMode) + "|" +
                    (command.hasTargets ? "some" : "none"));
  return lines;
}

// ---------------------------------------------------------------- the plugin

namespace {
std::string pluginPath;
}  // namespace

bool usePlugin(const char* dll) {
  char full[MAX_PATH];
  const DWORD length = GetFullPathNameA(dll, MAX_PATH, full, nullptr);
  // A result of MAX_PATH or more is the length the buffer would need, so the path did not fit.
  if (length == 0 || length >= MAX_PATH) return false;
  pluginPath = full;
  return true;
}

Plugin::Plugin() {
  // load succeeding means the file opened and every export resolved. Otherwise the open error and
  // each missing export become separate failures.
  if (library.load(pluginPath)) return;
  if (!library.isOpen()) fail("LoadLibraryW of the plugin failed, " + library.openError());
  for (const std::string& name : library.missing()) fail("the plugin does not export " + name);
}

Plugin::~Plugin() {
  if (!library.unload()) fail("FreeLibrary of the plugin failed");
}

std::string consoleOutput(const std::function<void()>& action) {
  // The flush before the swap keeps earlier output out of the capture, and the flush after it puts
  // the action's buffered output into the file before fd 1 is restored.
  std::fflush(stdout);
  const int saved = _dup(1);
  char name[MAX_PATH];
  std::snprintf(name, sizeof name, "console-%lu.txt", GetCurrentProcessId());
  const int capture = _open(name, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
  _dup2(capture, 1);
  action();
  std::fflush(stdout);
  _dup2(saved, 1);
  _close(saved);
  _close(capture);

  std::ifstream file(name, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  file.close();
  std::remove(name);
  // Carriage returns are dropped so expected texts use "\n" alone: "PLUGIN: shutdown\r\n" compares
  // as "PLUGIN: shutdown\n".
  std::string withoutReturns;
  for (char c : text)
    if (c != '\r') withoutReturns += c;
  return withoutReturns;
}

const char* const settingsFile = "duckvolt.cfg";

void writeSettings(const std::optional<std::string>& content) {
  // The file is always removed first, so nullopt leaves no settings file. Binary mode keeps "\r\n"
  // bytes exactly as given.
  std::remove(settingsFile);
  if (!content) return;
  std::ofstream file(settingsFile, std::ios::binary);
  file << *content;
}

std::string settingsFileBytes() {
  std::ifstream file(settingsFile, std::ios::binary);
  // The raw bytes, or an empty string when the file does not exist.
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace wine_check
