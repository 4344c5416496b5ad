/*
 * Handles the text typed after the plugin's chat keyword on a connection. The text is split into
 * words, word 0 is matched to one of four sub-commands, and the handler for it calls into the host
 * through hostFunctions(). The handlers print replies to the current tab or log them to the host.
 * The only shared state is the five move return-code slots: join claims one per move request,
 * clearMoveReturnCodeSlots empties them all, and moveReturnCodeSlot lets tests read them.
 */
#include "commands/chat_commands.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/chat_commands_testing.h"

namespace {
// A slot is free while its first byte is zero. As a namespace-scope array it starts all zeros, so
// every slot is free at load.
char moveReturnCodeSlots[moveReturnCodeSlotCount][moveReturnCodeSlotSize];

// The text join passes with every move request and keeps in a slot.
constexpr const char* moveReturnCode = "duckvolt-join";

// These are the buffer sizes handed to the host along with the buffers; the handlers then write a
// terminator into each buffer's last byte.
constexpr std::size_t serverHostSize = 256;
constexpr std::size_t channelPathSize = 512;

// This is computed at compile time. The assertion ensures that the text plus its terminator, which
// claimFreeSlot copies, fits in one slot.
constexpr std::size_t moveReturnCodeLength = std::char_traits<char>::length(moveReturnCode);
static_assert(moveReturnCodeLength > 0 && moveReturnCodeLength < moveReturnCodeSlotSize,
              "the return code fills a slot and fits it");

// This is the same set of characters as std::isspace in the C locale. Only readChannelId uses it;
// splitCommand splits at the space character alone.
bool isWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The words of a command text: split at the space character only (tabs stay inside a word),
// runs of spaces count as one, leading and trailing spaces are skipped.
std::vector<std::string> splitCommand(std::string_view text) {
  // For example, "  join  5 pw " gives the three words "join", "5" and "pw".
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < text.size()) {
    if (text[start] == ' ') {
      ++start;
      continue;
    }
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    words.emplace_back(text.substr(start, end - start));
    start = end;
  }
  return words;
}

// none stands for both an empty text and an unknown first word.
enum class SubCommand { none, join, command, serverInfo, channelInfo };

struct ParsedCommand {
  SubCommand subCommand = SubCommand::none;
  std::optional<std::string> firstParameter;
  std::string secondParameter;  // the last word after the first parameter, or empty
};

// Word 0 names the sub-command, exactly and case-sensitively.
ParsedCommand parseCommand(std::string_view text) {
  std::vector<std::string> words = splitCommand(text);
  ParsedCommand parsed;
  if (words.empty()) return parsed;
  if (words[0] == "join") {
    parsed.subCommand = SubCommand::join;
  } else if (words[0] == "command") {
    parsed.subCommand = SubCommand::command;
  } else if (words[0] == "serverinfo") {
    parsed.subCommand = SubCommand::serverInfo;
  } else if (words[0] == "channelinfo") {
    parsed.subCommand = SubCommand::channelInfo;
  }
  // Given "join 5 a b", firstParameter is "5" and secondParameter is "b"; "a" is dropped. Given
  // "join 5", secondParameter stays empty.
  if (words.size() > 1) parsed.firstParameter = std::move(words[1]);
  if (words.size() > 2) parsed.secondParameter = std::move(words.back());
  return parsed;
}

// A channel ID as typed: a signed 32-bit decimal (leading white space, optional sign, digits
// up to the first other character, 0 without digits, saturated at the 32-bit limits),
// widened with its sign, so "-1" names the channel with all 64 bits set.
ChannelId readChannelId(std::string_view text) {
  // Some traces: "-1" gives -1, widened with its sign. "99999999999" caps at 2147483648 and then
  // clamps to 2147483647. "-99999999999" ends at -2147483648. "abc" gives 0.
  std::size_t i = 0;
  while (i < text.size() && isWhiteSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // The magnitude stops growing just past the 32-bit range, so long digit runs cannot wrap.
  constexpr std::int64_t cap = std::int64_t{INT32_MAX} + 1;
  std::int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > cap) magnitude = cap;
  }
  std::int64_t value = negative ? -magnitude : magnitude;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<ChannelId>(value);
}

void printToTab(const char* line) { hostFunctions().printMessageToCurrentTab(line); }

void logToHost(const char* message, int severity, ConnectionId connection) {
  hostFunctions().logMessage(message, severity, pluginLogChannel, connection);
}

// This takes the first empty slot in index order and copies the code with its terminator. It
// returns null when all five slots are full.
char* claimFreeSlot() {
  for (char* slot : moveReturnCodeSlots) {
    if (slot[0] != '\0') continue;
    std::memcpy(slot, moveReturnCode, moveReturnCodeLength + 1);
    return slot;
  }
  return nullptr;
}

void joinChannel(ConnectionId connection, const ParsedCommand& parsed) {
  if (!parsed.firstParameter) {
    printToTab("Missing channel ID parameter.");
    return;
  }
  const ChannelId channel = readChannelId(*parsed.firstParameter);
  ClientId self = 0;
  if (hostFunctions().getClientID(connection, &self) != 0) {
    logToHost("Error querying client ID", logSeverityError, connection);
    return;
  }
  // The slot is claimed before the request so that a refused request can release it again. When no
  // slot is free, the move is still requested.
  char* slot = claimFreeSlot();
  if (hostFunctions().requestClientMove(connection, self, channel, parsed.secondParameter.c_str(),
                                        moveReturnCode) != 0) {
    logToHost("Error requesting client move", logSeverityInfo, connection);
    if (slot != nullptr) slot[0] = '\0';
  }
}

void sendCommandToChannel(ConnectionId connection, const ParsedCommand& parsed,
                          const char* pluginId) {
  if (!parsed.firstParameter) {
    printToTab("Missing command parameter.");
    return;
  }
  // The pointer is null until the host has registered an ID for the plugin, so nothing is sent
  // before then.
  if (pluginId == nullptr) {
    std::printf("PLUGIN: Failed to send plugin command, was not registered.\n");
    return;
  }
  const char* text = parsed.firstParameter->c_str();
  std::printf("PLUGIN: Sending plugin command to current channel: %s\n", text);
  hostFunctions().sendPluginCommand(connection, pluginId, text, 0, nullptr);
}

void showServerConnectInfo() {
  char host[serverHostSize] = {};
  std::uint16_t port = 0;
  const ConnectionId current = hostFunctions().getCurrentServerConnectionHandlerID();
  // The buffer's size goes to the host with the buffer. The port stays 0 unless the host sets it.
  if (hostFunctions().getServerConnectInfo(current, host, &port, nullptr, serverHostSize) != 0) {
    printToTab("No server connect info available.");
    return;
  }
  // The host may fill the buffer completely, so the last byte is forced to be a terminator before
  // the text is used as a C string.
  host[serverHostSize - 1] = '\0';
  const std::string line = "Server Connect Info: " + std::string(host) + ":" + std::to_string(port);
  printToTab(line.c_str());
}

void showChannelConnectInfo(ConnectionId connection) {
  ClientId self = 0;
  if (hostFunctions().getClientID(connection, &self) != 0) {
    logToHost("Error querying client ID", logSeverityError, connection);
    return;
  }
  ChannelId channel = 0;
  if (hostFunctions().getChannelOfClient(connection, self, &channel) != 0) {
    logToHost("Error querying channel ID", logSeverityError, connection);
    return;
  }
  char path[channelPathSize] = {};
  const ConnectionId current = hostFunctions().getCurrentServerConnectionHandlerID();
  if (hostFunctions().getChannelConnectInfo(current, channel, path, nullptr, channelPathSize) !=
      0) {
    printToTab("No channel connect info available.");
    return;
  }
  // This is the same terminator guard as for the server host: it applies when the host fills all
  // 512 bytes of the path.
  path[channelPathSize - 1] = '\0';
  const std::string line = "Channel Connect Info: " + std::string(path);
  printToTab(line.c_str());
}
}  // namespace

const char* moveReturnCodeSlot(std::size_t index) { return moveReturnCodeSlots[index]; }

void clearMoveReturnCodeSlots() { std::memset(moveReturnCodeSlots, 0, sizeof moveReturnCodeSlots); }

// A null text becomes the empty string, which yields no words and so returns 1.
int processCommand(ConnectionId connection, const char* command, const char* pluginId) {
  if (command == nullptr) command = "";  // no text: no sub-command
  std::printf("PLUGIN: process command: '%s'\n", command);
  int result = 1;
  // Out of memory for the words or a reply line: the command is dropped, nothing escapes.
  try {
    const ParsedCommand parsed = parseCommand(command);
    // An unknown or empty sub-command returns 1 here before any host call or printed reply.
    if (parsed.subCommand == SubCommand::none) return 1;
    // The result is set before the handler runs, so a known sub-command still reports 0 if its
    // handler throws and the exception is swallowed below.
    result = 0;
    switch (parsed.subCommand) {
      case SubCommand::join: joinChannel(connection, parsed); break;
      case SubCommand::command: sendCommandToChannel(connection, parsed, pluginId); break;
      case SubCommand::serverInfo: showServerConnectInfo(); break;
      case SubCommand::channelInfo: showChannelConnectInfo(connection); break;
      case SubCommand::none: break;
    }
  } catch (...) {
  }
  return result;
}
