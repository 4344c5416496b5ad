/*
 * Answers the plugin's host calls from the one global State: each Served entry records its name in
 * state.calls, checks state.failing, answers from the servers, channels and clients maps, and
 * passes a one-line description to state.onCall. Texts returned through char** are malloc'd copies
 * kept in outstandingTexts until the plugin passes them to freeMemory. reset frees any texts still
 * out before replacing the state, so tests call reset and then adjust state before the plugin
 * calls in; table hands Served to hostTable.
 */
#include "simulated_host.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "host_table.h"

namespace simhost {
State state;

namespace {
std::string quoted(const char* text) {
  return text == nullptr ? std::string("null") : '"' + std::string(text) + '"';
}

std::string status(bool failed) { return failed ? "failed" : "0"; }

void tell(const std::string& description) {
  if (state.onCall) state.onCall(description);
}

// Records the call, then fails it when state.failing names the function alone or with @ and the
// connection; for example getClientID@2 fails getClientID only on connection 2.
bool fails(const char* function, ConnectionId connection) {
  state.calls.emplace_back(function);
  return state.failing.count(function) != 0 ||
         state.failing.count(std::string(function) + '@' + std::to_string(connection)) != 0;
}

// Copies the text with its terminator into malloc'd memory and remembers the pointer, so
// freeMemory can tell a handed-out text from any other pointer.
char* handOut(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  state.outstandingTexts.insert(copy);
  return copy;
}

// size must be at least 1; at most size-1 bytes are copied and the last byte is always a
// terminator.
void fill(const std::string& text, char* buffer, std::size_t size) {
  std::strncpy(buffer, text.c_str(), size - 1);
  buffer[size - 1] = '\0';
}

// In unterminated mode copies up to size bytes and no terminator, so a 5-byte buffer given
// alpha.example.org ends up holding alpha with nothing after it.
void fillConnectInfo(const std::string& text, char* buffer, std::size_t size) {
  if (!state.unterminatedConnectInfo) return fill(text, buffer, size);
  std::memcpy(buffer, text.data(), std::min(text.size(), size));
}

// Stops at the first zero or after size bytes, so an unterminated buffer is quoted without reading
// past its end.
std::string quotedBuffer(const char* buffer, std::size_t size) {
  return '"' + std::string(buffer, strnlen(buffer, size)) + '"';
}

// Recorded with the buffer size in the name, e.g. getAppPath(260); a non-zero byte found before
// writing clears pathBuffersArrivedZeroed, which stays false until reset.
void givePath(const char* function, const std::string& path, char* buffer, std::size_t size) {
  state.calls.emplace_back(std::string(function) + '(' + std::to_string(size) + ')');
  if (std::any_of(buffer, buffer + size, [](char c) { return c != '\0'; }))
    state.pathBuffersArrivedZeroed = false;
  // With untouched nothing is written, so the description shows whatever the buffer held when the
  // plugin passed it.
  switch (state.pathAnswer) {
    case PathAnswer::terminated: fill(path, buffer, size); break;
    case PathAnswer::unterminated:
      std::memcpy(buffer, path.data(), std::min(path.size(), size));
      break;
    case PathAnswer::untouched: break;
  }
  tell(std::string(function) + "(buffer of " + std::to_string(size) + ") -> " +
       quotedBuffer(buffer, size));
}

// The entries the plugin calls, each named after its entry (host_table.h).
struct Served {
  // Only pointers from handOut are freed; an unknown pointer, or the same text freed twice,
  // returns 1 and is left alone, and freedTexts counts only successful frees.
  static HostStatus freeMemory(void* pointer) {
    state.calls.emplace_back("freeMemory");
    const bool known = state.outstandingTexts.erase(pointer) != 0;
    tell(std::string("freeMemory(") + (known ? "text" : "unknown pointer") + ")");
    if (!known) return 1;
    std::free(pointer);
    ++state.freedTexts;
    return 0;
  }

  static HostStatus logMessage(const char* message, int severity, const char* channel,
                               ConnectionId connection) {
    state.calls.emplace_back("logMessage");
    state.logEntries.push_back({message, severity, channel, connection});
    tell("logMessage(" + quoted(message) + ", severity " + std::to_string(severity) + ", " +
         quoted(channel) + ", " + std::to_string(connection) + ")");
    return 0;
  }

  static HostStatus requestClientMove(ConnectionId connection, ClientId client, ChannelId channel,
                                      const char* password, const char* returnCode) {
    // fails comes first so the call is recorded; the move is recorded even when the call is made
    // to fail.
    const bool failed = fails("requestClientMove", connection);
    state.moves.push_back({connection, client, channel, password, returnCode});
    tell("requestClientMove(" + std::to_string(connection) + ", client " + std::to_string(client) +
         ", channel " + std::to_string(channel) + ", password " + quoted(password) +
         ", return code " + quoted(returnCode) + ") -> " + status(failed));
    return failed ? 1 : 0;
  }

  static HostStatus getClientID(ConnectionId connection, ClientId* result) {
    const auto server = state.servers.find(connection);
    // Fails on request or when the connection has no server; *result is written only on success,
    // and the description reads it back only then.
    const bool failed = fails("getClientID", connection) || server == state.servers.end();
    if (!failed) *result = server->second.ownClient;
    tell("getClientID(" + std::to_string(connection) + ") -> " +
         (failed ? "failed" : "0, client " + std::to_string(*result)));
    return failed ? 1 : 0;
  }

  static HostStatus getClientVariableAsString(ConnectionId connection, ClientId client,
                                              std::size_t property, char** result) {
    const auto found = state.clients.find({connection, client});
    // Only property 1 is answered, with the client's nickname; any other property fails.
    const bool failed = fails("getClientVariableAsString", connection) || property != 1 ||
                        found == state.clients.end();
    if (!failed) *result = handOut(found->second.nickname);
    tell("getClientVariableAsString(" + std::to_string(connection) + ", client " +
         std::to_string(client) + ", property " + std::to_string(property) + ") -> " +
         (failed ? "failed" : "0, " + quoted(*result)));
    return failed ? 1 : 0;
  }

  static HostStatus getChannelOfClient(ConnectionId connection, ClientId client,
                                       ChannelId* result) {
    const auto found = state.clients.find({connection, client});
    const bool failed = fails("getChannelOfClient", connection) || found == state.clients.end();
    if (!failed) *result = found->second.channel;
    tell("getChannelOfClient(" + std::to_string(connection) + ", client " + std::to_string(client) +
         ") -> " + (failed ? "failed" : "0, channel " + std::to_string(*result)));
    return failed ? 1 : 0;
  }

  static HostStatus getChannelVariableAsString(ConnectionId connection, ChannelId channel,
                                               std::size_t property, char** result) {
    const auto found = state.channels.find({connection, channel});
    // Only property 0 is answered, with the channel name.
    const bool failed = fails("getChannelVariableAsString", connection) || property != 0 ||
                        found == state.channels.end();
    if (!failed) *result = handOut(found->second.name);
    tell("getChannelVariableAsString(" + std::to_string(connection) + ", channel " +
         std::to_string(channel) + ", property " + std::to_string(property) + ") -> " +
         (failed ? "failed" : "0, " + quoted(*result)));
    return failed ? 1 : 0;
  }

  static HostStatus getServerVariableAsString(ConnectionId connection, std::size_t property,
                                              char** result) {
    const auto server = state.servers.find(connection);
    // Only property 1 is answered, with the server name.
    const bool failed = fails("getServerVariableAsString", connection) || property != 1 ||
                        server == state.servers.end();
    if (!failed) *result = handOut(server->second.name);
    tell("getServerVariableAsString(" + std::to_string(connection) + ", property " +
         std::to_string(property) + ") -> " + (failed ? "failed" : "0, " + quoted(*result)));
    return failed ? 1 : 0;
  }

  // Never fails; returns state.apiVersion, 26 after reset unless a test changes it.
  static int getAPIVersion() {
    state.calls.emplace_back("getAPIVersion");
    tell("getAPIVersion() -> " + std::to_string(state.apiVersion));
    return state.apiVersion;
  }

  static void getAppPath(char* path, std::size_t size) {
    givePath("getAppPath", state.appPath, path, size);
  }
  static void getResourcesPath(char* path, std::size_t size) {
    givePath("getResourcesPath", state.resourcesPath, path, size);
  }
  static void getConfigPath(char* path, std::size_t size) {
    givePath("getConfigPath", state.configPath, path, size);
  }
  static void getPluginPath(char* path, std::size_t size) {
    givePath("getPluginPath", state.pluginPath, path, size);
  }

  static ConnectionId getCurrentServerConnectionHandlerID() {
    state.calls.emplace_back("getCurrentServerConnectionHandlerID");
    tell("getCurrentServerConnectionHandlerID() -> " + std::to_string(state.current));
    return state.current;
  }

  static HostStatus printMessageToCurrentTab(const char* message) {
    state.calls.emplace_back("printMessageToCurrentTab");
    state.tabLines.emplace_back(message);
    tell("printMessageToCurrentTab(" + quoted(message) + ")");
    return 0;
  }

  static void sendPluginCommand(ConnectionId connection, const char* pluginId, const char* command,
                                int targetMode, const ClientId* targets) {
    state.calls.emplace_back("sendPluginCommand");
    // Only whether a target list was passed is kept; the targets themselves are not read.
    state.pluginCommands.push_back({connection, pluginId, command, targetMode, targets != nullptr});
    tell("sendPluginCommand(" + std::to_string(connection) + ", plugin " + quoted(pluginId) + ", " +
         quoted(command) + ", target mode " + std::to_string(targetMode) + ", " +
         (targets ? "targets" : "no targets") + ")");
  }

  static HostStatus getServerConnectInfo(ConnectionId connection, char* host, std::uint16_t* port,
                                         char* password, std::size_t size) {
    // The query is recorded before the failure check, so connectInfoQueries also lists queries
    // that failed; channel 0 marks the server query.
    state.connectInfoQueries.push_back({connection, 0, size, password != nullptr});
    const auto server = state.servers.find(connection);
    const bool failed = fails("getServerConnectInfo", connection) || server == state.servers.end();
    // host and port are written only on success, and the description reads *port only in that
    // case.
    if (!failed) {
      fillConnectInfo(server->second.host, host, size);
      *port = server->second.port;
    }
    tell(
        "getServerConnectInfo(" + std::to_string(connection) + ", buffer of " +
        std::to_string(size) + (password ? ", password buffer" : ", no password buffer") + ") -> " +
        (failed ? "failed" : "0, " + quotedBuffer(host, size) + ", port " + std::to_string(*port)));
    return failed ? 1 : 0;
  }

  static HostStatus getChannelConnectInfo(ConnectionId connection, ChannelId channel, char* path,
                                          char* password, std::size_t size) {
    state.connectInfoQueries.push_back({connection, channel, size, password != nullptr});
    const auto found = state.channels.find({connection, channel});
    const bool failed = fails("getChannelConnectInfo", connection) || found == state.channels.end();
    if (!failed) fillConnectInfo(found->second.path, path, size);
    tell("getChannelConnectInfo(" + std::to_string(connection) + ", channel " +
         std::to_string(channel) + ", buffer of " + std::to_string(size) +
         (password ? ", password buffer" : ", no password buffer") + ") -> " +
         (failed ? "failed" : "0, " + quotedBuffer(path, size)));
    return failed ? 1 : 0;
  }
};
}  // namespace

// Texts the plugin never returned are freed first, since assigning a fresh State would only drop
// their pointers; the new state has server connection 1 with own client 7 and no channels or
// clients.
void reset() {
  for (void* text : state.outstandingTexts) std::free(text);
  state = State{};
  state.servers[1] = Server{"Alpha", "alpha.example.org", 9987, 7};
}

HostFunctions table() { return hostTable<Served>(); }

}  // namespace simhost
