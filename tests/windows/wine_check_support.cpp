// The pieces the Windows checks share; see wine_check.h.

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/window_services.h"
#include "wine_check.h"

namespace wine_check {

namespace {
constexpr UINT hangRequest = WM_APP;

int failures;
PlayerLog* playerLog;

void record(UINT message, WPARAM wParam, LPARAM lParam) {
  const LONG index = InterlockedIncrement(&playerLog->count) - 1;
  if (index < static_cast<LONG>(sizeof playerLog->records / sizeof(Record)))
    playerLog->records[index] = {message, static_cast<std::uint32_t>(wParam),
                                 static_cast<std::int32_t>(lParam)};
}

LRESULT CALLBACK playerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == hangRequest) {
    InterlockedExchange(&playerLog->hanging, 1);
    Sleep(static_cast<DWORD>(wParam));
    InterlockedExchange(&playerLog->hanging, 0);
    return 0;
  }
  if (message == WM_USER && playerLog->answerDelayMs > 0)
    Sleep(static_cast<DWORD>(playerLog->answerDelayMs));
  record(message, wParam, lParam);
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
  return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

// ---------------------------------------------------------------- the player

int runPlayer(const char* mappingName) {
  HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, mappingName);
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
  SetEvent(ready);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}

Player::Player(DWORD answerDelayMs) {
  mappingName = "duckvolt-wine-check-" + std::to_string(GetCurrentProcessId());
  mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(PlayerLog),
                               mappingName.c_str());
  log = mapping == nullptr
            ? nullptr
            : static_cast<PlayerLog*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
  if (log != nullptr) log->answerDelayMs = static_cast<LONG>(answerDelayMs);
  ready = CreateEventA(nullptr, TRUE, FALSE, (mappingName + "-ready").c_str());
}

Player::~Player() {
  stop();
  if (log != nullptr) UnmapViewOfFile(log);
  if (mapping != nullptr) CloseHandle(mapping);
  if (ready != nullptr) CloseHandle(ready);
}

bool Player::start() {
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
  for (DWORD waited = 0; waited < 10000; waited += 1) {
    if (log->hanging != 0) return true;
    Sleep(1);
  }
  return false;
}

bool Player::answers(DWORD timeoutMs) {
  DWORD_PTR result = 0;
  return SendMessageTimeoutW(FindWindowW(playerWindowClass, nullptr), WM_NULL, 0, 0, SMTO_NORMAL,
                             timeoutMs, &result) != 0;
}

std::vector<Record> Player::volumeMessagesSince(LONG from) const {
  std::vector<Record> found;
  const LONG capacity = static_cast<LONG>(sizeof log->records / sizeof(Record));
  if (log->count > capacity) fail("the player log is full");
  for (LONG i = from; i < log->count && i < capacity; ++i)
    if (log->records[i].message == WM_USER) found.push_back(log->records[i]);
  return found;
}

// ---------------------------------------------------------------- the host's side of the table

Host host;

void resetHost() {
  host = Host{};
  host.servers[1] = {"Alpha", "alpha.example.org", 9987, 7};
  host.servers[2] = {"Beta", "beta.example.org", 9988, 9};
  host.nicknames[{1, 20}] = "Zoe \"the voice\"";
  host.channelOfClient[{1, 7}] = 3;
  host.channelNames[{1, 3}] = "Lobby";
  host.channelPaths[{1, 3}] = "Lobby/Quiet corner";
}

namespace {
HostStatus failure = 1;

bool failing(const char* name) { return host.failing.count(name) != 0; }

char* hostText(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  host.outstandingTexts.insert(copy);
  return copy;
}

HostStatus freeMemory(void* pointer) {
  if (host.outstandingTexts.erase(pointer) == 0) fail("freeMemory of a text the host never gave");
  std::free(pointer);
  return 0;
}

HostStatus logMessage(const char* message, int severity, const char* channel,
                      ConnectionId connection) {
  host.logLines.push_back(std::to_string(severity) + "|" + channel + "|" +
                          std::to_string(connection) + "|" + message);
  return 0;
}

HostStatus requestClientMove(ConnectionId connection, ClientId client, ChannelId channel,
                             const char* password, const char* returnCode) {
  host.moves.push_back(std::to_string(connection) + "|" + std::to_string(client) + "|" +
                       std::to_string(channel) + "|" + password + "|" + returnCode);
  return failing("requestClientMove") ? failure : 0;
}

HostStatus getClientID(ConnectionId connection, ClientId* result) {
  const auto server = host.servers.find(connection);
  if (failing("getClientID") || server == host.servers.end()) return failure;
  *result = server->second.ownClient;
  return 0;
}

HostStatus getClientVariableAsString(ConnectionId connection, ClientId client, std::size_t property,
                                     char** result) {
  const auto nickname = host.nicknames.find({connection, client});
  if (property != 1 || nickname == host.nicknames.end()) return failure;
  *result = hostText(nickname->second);
  return 0;
}

HostStatus getChannelOfClient(ConnectionId connection, ClientId client, ChannelId* result) {
  const auto channel = host.channelOfClient.find({connection, client});
  if (channel == host.channelOfClient.end()) return failure;
  *result = channel->second;
  return 0;
}

HostStatus getChannelVariableAsString(ConnectionId connection, ChannelId channel,
                                      std::size_t property, char** result) {
  const auto name = host.channelNames.find({connection, channel});
  if (property != 0 || name == host.channelNames.end()) return failure;
  *result = hostText(name->second);
  return 0;
}

HostStatus getServerVariableAsString(ConnectionId connection, std::size_t property, char** result) {
  const auto server = host.servers.find(connection);
  if (property != 1 || server == host.servers.end()) return failure;
  *result = hostText(server->second.name);
  return 0;
}

int getAPIVersion() { return 26; }

void copyPath(char* path, std::size_t size, const char* text) {
  std::snprintf(path, size, "%s", text);
}
void getAppPath(char* path, std::size_t size) { copyPath(path, size, "C:\\Voice"); }
void getResourcesPath(char* path, std::size_t size) {
  copyPath(path, size, "C:\\Voice\\resources");
}
void getConfigPath(char* path, std::size_t size) {
  copyPath(path, size, "C:\\users\\player\\AppData\\Roaming\\Voice");
}
void getPluginPath(char* path, std::size_t size) {
  copyPath(path, size, "C:\\users\\player\\AppData\\Roaming\\Voice\\plugins");
}

ConnectionId getCurrentServerConnectionHandlerID() { return host.current; }

HostStatus printMessageToCurrentTab(const char* message) {
  host.tabLines.emplace_back(message);
  return 0;
}

void sendPluginCommand(ConnectionId connection, const char* pluginId, const char* command,
                       int targetMode, const ClientId* targets) {
  host.pluginCommands.push_back(std::to_string(connection) + "|" + pluginId + "|" + command + "|" +
                                std::to_string(targetMode) + "|" +
                                (targets == nullptr ? "none" : "some"));
}

HostStatus getServerConnectInfo(ConnectionId connection, char* hostName, std::uint16_t* port,
                                char* password, std::size_t size) {
  const auto server = host.servers.find(connection);
  if (size != 256 || password != nullptr || server == host.servers.end()) return failure;
  std::snprintf(hostName, size, "%s", server->second.host.c_str());
  *port = server->second.port;
  return 0;
}

HostStatus getChannelConnectInfo(ConnectionId connection, ChannelId channel, char* path,
                                 char* password, std::size_t size) {
  const auto found = host.channelPaths.find({connection, channel});
  if (size != 512 || password != nullptr || found == host.channelPaths.end()) return failure;
  std::snprintf(path, size, "%s", found->second.c_str());
  return 0;
}

}  // namespace

HostFunctions table() {
  HostFunctions functions{};
  functions.freeMemory = freeMemory;
  functions.logMessage = logMessage;
  functions.requestClientMove = requestClientMove;
  functions.getClientID = getClientID;
  functions.getClientVariableAsString = getClientVariableAsString;
  functions.getChannelOfClient = getChannelOfClient;
  functions.getChannelVariableAsString = getChannelVariableAsString;
  functions.getServerVariableAsString = getServerVariableAsString;
  functions.getAPIVersion = getAPIVersion;
  functions.getAppPath = getAppPath;
  functions.getResourcesPath = getResourcesPath;
  functions.getConfigPath = getConfigPath;
  functions.getPluginPath = getPluginPath;
  functions.getCurrentServerConnectionHandlerID = getCurrentServerConnectionHandlerID;
  functions.printMessageToCurrentTab = printMessageToCurrentTab;
  functions.sendPluginCommand = sendPluginCommand;
  functions.getServerConnectInfo = getServerConnectInfo;
  functions.getChannelConnectInfo = getChannelConnectInfo;
  return functions;
}

// ---------------------------------------------------------------- the plugin

namespace {
std::wstring pluginPath;
}  // namespace

bool usePlugin(const char* dll) {
  wchar_t wide[MAX_PATH];
  if (MultiByteToWideChar(CP_ACP, 0, dll, -1, wide, MAX_PATH) == 0) return false;
  wchar_t full[MAX_PATH];
  if (GetFullPathNameW(wide, MAX_PATH, full, nullptr) == 0) return false;
  pluginPath = full;
  return true;
}

Plugin::Plugin() {
  module = LoadLibraryW(pluginPath.c_str());
  if (module == nullptr) {
    fail("LoadLibraryW of the plugin failed, error " + std::to_string(GetLastError()));
    return;
  }
  const std::vector<std::string> missing =
      resolvePluginExports([&](const char* name) { return GetProcAddress(module, name); }, exports);
  for (const std::string& name : missing) fail("the plugin does not export " + name);
  resolved = missing.empty();
}

Plugin::~Plugin() {
  if (module != nullptr && !FreeLibrary(module)) fail("FreeLibrary of the plugin failed");
}

std::string consoleOutput(const std::function<void()>& action) {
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
  std::string withoutReturns;
  for (char c : text)
    if (c != '\r') withoutReturns += c;
  return withoutReturns;
}

const char* const settingsFile = "duckvolt.cfg";

void writeSettings(const std::optional<std::string>& content) {
  std::remove(settingsFile);
  if (!content) return;
  std::ofstream file(settingsFile, std::ios::binary);
  file << *content;
}

std::string settingsFileBytes() {
  std::ifstream file(settingsFile, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace wine_check
