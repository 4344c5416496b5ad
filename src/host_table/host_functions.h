#pragma once
// The table of host functions that the voice client hands to the plugin at load time:
// 182 pointer-sized entries in the host's order. Only the entries the plugin calls are
// typed; the others are placeholders that keep every entry at its place.
//
// Each typed entry carries its thread tag, as exports.h defines them: the plugin calls it
// only from inside an export of that tag, on that export's thread. Texts passed in are read
// during the call only and none is null unless it says so; each entry says what it returns,
// and who owns and frees it.

#include <cstddef>
#include <cstdint>

using ConnectionId = std::uint64_t;
using ClientId = std::uint16_t;
using ChannelId = std::uint64_t;
using HostStatus = unsigned int;  // 0 success, anything else failure

using HostEntry = void (*)();

// logMessage's severities as the plugin uses them, and the channel it logs under.
constexpr int logSeverityError = 1;
constexpr int logSeverityInfo = 4;
constexpr const char* pluginLogChannel = "Plugin";

// One entry a line, its index in the margin.
// clang-format off
struct HostFunctions {
  HostEntry unused0[4];
  // [main-thread] Releases a text the host allocated and handed out through a char** result.
  HostStatus (*freeMemory)(void* pointer);                                          // 4
  // [main-thread] Writes a line to the host's log.
  HostStatus (*logMessage)(const char* message, int severity, const char* channel,
                           ConnectionId connection);                                // 5
  HostEntry unused6[40];
  // [main-thread] Asks the server to move the client; an empty password for none.
  HostStatus (*requestClientMove)(ConnectionId connection, ClientId client, ChannelId channel,
                                  const char* password, const char* returnCode);    // 46
  HostEntry unused47[20];
  // [main-thread] The own client on a connection, into *result on success.
  HostStatus (*getClientID)(ConnectionId connection, ClientId* result);             // 67
  HostEntry unused68[7];
  // [main-thread] On success *result is a terminated text the host allocated: the plugin
  // hands it back through freeMemory (entry 4). On failure *result is not to be used.
  HostStatus (*getClientVariableAsString)(ConnectionId connection, ClientId client,
                                          std::size_t property, char** result);     // 75
  HostEntry unused76[1];
  // [main-thread] The channel a client is in, into *result on success.
  HostStatus (*getChannelOfClient)(ConnectionId connection, ClientId client,
                                   ChannelId* result);                              // 77
  HostEntry unused78[2];
  // [main-thread] As getClientVariableAsString: the text goes back through freeMemory.
  HostStatus (*getChannelVariableAsString)(ConnectionId connection, ChannelId channel,
                                           std::size_t property, char** result);    // 80
  HostEntry unused81[12];
  // [main-thread] As getClientVariableAsString: the text goes back through freeMemory.
  HostStatus (*getServerVariableAsString)(ConnectionId connection, std::size_t property,
                                          char** result);                           // 93
  HostEntry unused94[73];
  // [main-thread] The host's plugin API version.
  int (*getAPIVersion)();                                                           // 167
  // [main-thread] Each writes its path into the plugin's buffer of `size` bytes, perhaps
  // nothing and perhaps unterminated when it fills it: the plugin terminates it itself.
  void (*getAppPath)(char* path, std::size_t size);                                 // 168
  void (*getResourcesPath)(char* path, std::size_t size);                           // 169
  void (*getConfigPath)(char* path, std::size_t size);                              // 170
  void (*getPluginPath)(char* path, std::size_t size);                              // 171
  // [main-thread] The connection of the server tab in front.
  ConnectionId (*getCurrentServerConnectionHandlerID)();                            // 172
  HostEntry unused173[1];
  // [main-thread] Shows a line in the server tab in front.
  HostStatus (*printMessageToCurrentTab)(const char* message);                      // 174
  HostEntry unused175[1];
  // [main-thread] Sends a plugin command; targets may be null with target mode 0 (the own
  // channel).
  void (*sendPluginCommand)(ConnectionId connection, const char* pluginId, const char* command,
                            int targetMode, const ClientId* targets);               // 176
  HostEntry unused177[1];
  // [main-thread] A connection's host name and port: the name into the plugin's buffer of
  // `size` bytes, terminated by the plugin as the paths are; password may be null.
  HostStatus (*getServerConnectInfo)(ConnectionId connection, char* host, std::uint16_t* port,
                                     char* password, std::size_t size);             // 178
  // [main-thread] A channel's path into the plugin's buffer, as getServerConnectInfo's host
  // name; password may be null.
  HostStatus (*getChannelConnectInfo)(ConnectionId connection, ChannelId channel, char* path,
                                      char* password, std::size_t size);            // 179
  HostEntry unused180[2];
};
// clang-format on

constexpr std::size_t hostFunctionCount = 182;

#define DUCKVOLT_PIN_ENTRY(member, index) \
  static_assert(offsetof(HostFunctions, member) == (index) * sizeof(void*), #member " misplaced")
DUCKVOLT_PIN_ENTRY(freeMemory, 4);
DUCKVOLT_PIN_ENTRY(logMessage, 5);
DUCKVOLT_PIN_ENTRY(requestClientMove, 46);
DUCKVOLT_PIN_ENTRY(getClientID, 67);
DUCKVOLT_PIN_ENTRY(getClientVariableAsString, 75);
DUCKVOLT_PIN_ENTRY(getChannelOfClient, 77);
DUCKVOLT_PIN_ENTRY(getChannelVariableAsString, 80);
DUCKVOLT_PIN_ENTRY(getServerVariableAsString, 93);
DUCKVOLT_PIN_ENTRY(getAPIVersion, 167);
DUCKVOLT_PIN_ENTRY(getAppPath, 168);
DUCKVOLT_PIN_ENTRY(getResourcesPath, 169);
DUCKVOLT_PIN_ENTRY(getConfigPath, 170);
DUCKVOLT_PIN_ENTRY(getPluginPath, 171);
DUCKVOLT_PIN_ENTRY(getCurrentServerConnectionHandlerID, 172);
DUCKVOLT_PIN_ENTRY(printMessageToCurrentTab, 174);
DUCKVOLT_PIN_ENTRY(sendPluginCommand, 176);
DUCKVOLT_PIN_ENTRY(getServerConnectInfo, 178);
DUCKVOLT_PIN_ENTRY(getChannelConnectInfo, 179);
#undef DUCKVOLT_PIN_ENTRY
static_assert(sizeof(HostFunctions) == hostFunctionCount * sizeof(void*),
              "the host table holds 182 pointer-sized entries");

// The plugin's copy of the table, kept by host_functions.cpp: copied in when the host hands it
// over (ts3plugin_setFunctionPointers, before anything else), read everywhere else.
void copyHostFunctions(const HostFunctions& table);
const HostFunctions& hostFunctions();
