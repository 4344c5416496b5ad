/*
 * Drives the plugin's info-panel, plugin-event and connection-change entry points against the
 * simulated host and checks what each prints, returns and calls. The fixture seeds connection 2
 * with a server, a channel and a client, starts the plugin, and clears the call log so each test
 * sees only the host calls its own request makes. ask passes a sentinel out pointer, notices
 * whether the plugin replaced it, copies the text and hands it back through the plugin's own
 * freeMemory. The table-driven cases then compare printed output, the written text, the exact host
 * call sequence and that no host-issued text is left unreleased.
 */
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "plugin_fixture.h"

namespace {
// Info requests come for connection 2 while the host's current tab is connection 1.
constexpr ConnectionId asked = 2;
constexpr ChannelId lobby = 0x100000021;  // beyond 32 bits: the whole ID must reach the host
constexpr std::uint64_t nicknameItem = 0xabcd0109;  // the client is the low 16 bits: 0x109

class InfoPanelTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    simhost::State& host = simhost::state;
    // Keyed by connection 2, the one every request names; the server cases pass unrelated item IDs
    // (12345, and nicknameItem in the long-name test) and still expect this name.
    host.servers[2] = simhost::Server{"Beta", "beta.example.org", 9988, 9};
    host.channels[{2, lobby}] = simhost::Channel{"Lobby", "Beta/Lobby"};
    // Keyed by the client 0x109 that nicknameItem carries in its low 16 bits, placed in lobby.
    host.clients[{2, 0x109}] = simhost::Client{"me", lobby};
    start();
    // Start-up's own host calls are dropped so a case's expected call list holds only what its
    // request causes.
    simhost::state.calls.clear();
  }

  struct Answer {
    std::string printed;
    bool written = false;  // the out parameter
    std::string text;      // released again through the plugin
  };

  Answer ask(std::uint64_t id, int type) {
    // The out pointer starts at a local sentinel; if it still equals &untouched afterwards, the
    // plugin left the out parameter alone.
    char untouched = '\0';
    char* data = &untouched;
    Answer answer;
    answer.printed = capturedOutput([&] { plugin.infoData(asked, id, type, &data); });
    answer.written = data != &untouched;
    if (answer.written) {
      // The text is copied before freeMemory releases it, and releasing through the plugin is what
      // lets outstandingTexts end empty.
      answer.text = data;
      plugin.freeMemory(data);
    }
    return answer;
  }
};

struct InfoCase {
  const char* name;
  int type;
  std::uint64_t id;
  std::optional<std::string> text;  // nothing: the out parameter stays untouched
  std::vector<std::string> calls;
  std::string printed = "";
  // Names of host functions the simulated host makes fail for this case.
  std::set<std::string> failing = {};
};
std::ostream& operator<<(std::ostream& out, const InfoCase& c) { return out << c.name; }

class InfoBlock : public InfoPanelTest, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(InfoBlock, ShowsTheNameOrLeavesTheOutParameter) {
  const InfoCase& c = GetParam();
  // Set before ask so the named host function fails during this request.
  simhost::state.failing = c.failing;
  const Answer answer = ask(c.id, c.type);
  EXPECT_EQ(answer.printed, c.printed);
  EXPECT_EQ(answer.written, c.text.has_value());
  EXPECT_EQ(answer.text, c.text.value_or(""));
  EXPECT_EQ(simhost::state.calls, c.calls);
  // Every string the host handed out has been released, on the error paths as well.
  EXPECT_TRUE(simhost::state.outstandingTexts.empty());
}

// clang-format off
const InfoCase infoCases[] = {
    {"ServerShowsTheServerName", 0, 12345, "The nickname is \"Beta\"",
     {"getServerVariableAsString", "freeMemory"}},
    {"ChannelShowsTheChannelName", 1, lobby, "The nickname is \"Lobby\"",
     {"getChannelVariableAsString", "freeMemory"}},
    {"ClientShowsTheNickname", 2, nicknameItem, "The nickname is \"me\"",
     {"getClientVariableAsString", "freeMemory"}},
    {"ServerNameFails", 0, 12345, std::nullopt, {"getServerVariableAsString"},
     "Error getting virtual server name\n", {"getServerVariableAsString"}},
    {"ChannelNameFails", 1, lobby, std::nullopt, {"getChannelVariableAsString"},
     "Error getting channel name\n", {"getChannelVariableAsString"}},
    {"UnknownChannel", 1, 0x21, std::nullopt, {"getChannelVariableAsString"},
     "Error getting channel name\n"},
    {"NicknameFails", 2, nicknameItem, std::nullopt, {"getClientVariableAsString"},
     "Error getting client nickname\n", {"getClientVariableAsString"}},
    {"TypeThreeIsInvalid", 3, 1, std::nullopt, {}, "Invalid item type: 3\n"},
    {"NegativeTypeIsInvalid", -1, 1, std::nullopt, {}, "Invalid item type: -1\n"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Items, InfoBlock, ::testing::ValuesIn(infoCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The name holds printf conversions, a quote and 1024 filler bytes; the expected text contains
// them verbatim and nothing is printed, so the name reached the out text as data, uncut.
TEST_F(InfoPanelTest, LongHostileNamesAreShownWholeAndLiterally) {
  const std::string name = "%s%n%x\"" + std::string(1024, 'n') + "%d";
  simhost::state.servers[2].name = name;
  simhost::state.channels[{2, lobby}].name = name;
  simhost::state.clients[{2, 0x109}].nickname = name;
  for (const int type : {0, 1, 2}) {
    SCOPED_TRACE("type " + std::to_string(type));
    // Type 1 needs the channel ID; types 0 and 2 both take nicknameItem, and the server lookup
    // still finds Beta with it.
    const Answer answer = ask(type == 1 ? lobby : nicknameItem, type);
    EXPECT_EQ(answer.printed, "");
    EXPECT_EQ(answer.text, "The nickname is \"" + name + "\"");
  }
  // Three requests, three host texts freed: one per type.
  EXPECT_EQ(simhost::state.freedTexts, 3);
  EXPECT_TRUE(simhost::state.outstandingTexts.empty());
}

// A plugin event's data holds the type in its high byte and the subtype in its low one, each
// a two's-complement byte; type 1 names twelve of its subtypes with one more line.
struct EventCase {
  // Example: 0x0181 splits into type byte 0x01 = 1 and subtype byte 0x81 = 129, which as a
  // two's-complement byte is -127.
  std::uint16_t data;
  // Null prints no Message line; an empty string still prints "Message: " with nothing after it.
  const char* message;
  const char* printed;
};

// clang-format off
const EventCase eventCases[] = {
    {0x0101, nullptr, "PLUGIN: pluginEvent data = 257\nType = 1, subtype = 1\nMicro on\n"},
    {0x0102, nullptr, "PLUGIN: pluginEvent data = 258\nType = 1, subtype = 2\nMicro off\n"},
    {0x0105, "hi", "PLUGIN: pluginEvent data = 261\nMessage: hi\nType = 1, subtype = 5\nSpeaker on\n"},
    {0x0106, nullptr, "PLUGIN: pluginEvent data = 262\nType = 1, subtype = 6\nSpeaker off\n"},
    {0x0107, nullptr, "PLUGIN: pluginEvent data = 263\nType = 1, subtype = 7\nAway on\n"},
    {0x0108, nullptr, "PLUGIN: pluginEvent data = 264\nType = 1, subtype = 8\nAway off\n"},
    {0x0109, nullptr, "PLUGIN: pluginEvent data = 265\nType = 1, subtype = 9\nActivate micro\n"},
    {0x010b, nullptr, "PLUGIN: pluginEvent data = 267\nType = 1, subtype = 11\nActivate speaker\n"},
    {0x010c, nullptr, "PLUGIN: pluginEvent data = 268\nType = 1, subtype = 12\nActivate away\n"},
    {0x010d, nullptr, "PLUGIN: pluginEvent data = 269\nType = 1, subtype = 13\nDeactivate micro\n"},
    {0x010f, nullptr, "PLUGIN: pluginEvent data = 271\nType = 1, subtype = 15\nDeactivate speakers\n"},
    {0x0110, nullptr, "PLUGIN: pluginEvent data = 272\nType = 1, subtype = 16\nDeactivate away\n"},
    // Subtypes of type 1 without a line of their own, and the named ones under other types.
    {0x0100, nullptr, "PLUGIN: pluginEvent data = 256\nType = 1, subtype = 0\n"},
    {0x0103, nullptr, "PLUGIN: pluginEvent data = 259\nType = 1, subtype = 3\n"},
    {0x010a, nullptr, "PLUGIN: pluginEvent data = 266\nType = 1, subtype = 10\n"},
    {0x010e, nullptr, "PLUGIN: pluginEvent data = 270\nType = 1, subtype = 14\n"},
    {0x0111, nullptr, "PLUGIN: pluginEvent data = 273\nType = 1, subtype = 17\n"},
    {0x0005, nullptr, "PLUGIN: pluginEvent data = 5\nType = 0, subtype = 5\n"},
    {0x0201, nullptr, "PLUGIN: pluginEvent data = 513\nType = 2, subtype = 1\n"},
    // Bytes of 128 and above are negative.
    {0x8001, nullptr, "PLUGIN: pluginEvent data = 32769\nType = -128, subtype = 1\n"},
    {0x0181, nullptr, "PLUGIN: pluginEvent data = 385\nType = 1, subtype = -127\n"},
    {0x7f7f, nullptr, "PLUGIN: pluginEvent data = 32639\nType = 127, subtype = 127\n"},
    {0xffff, "%s%n%x", "PLUGIN: pluginEvent data = 65535\nMessage: %s%n%x\nType = -1, subtype = -1\n"},
    {0xff05, "", "PLUGIN: pluginEvent data = 65285\nMessage: \nType = -1, subtype = 5\n"},
};
// clang-format on

TEST_F(InfoPanelTest, PluginEventsAreLoggedByTypeAndSubtype) {
  for (const EventCase& c : eventCases) {
    SCOPED_TRACE("data " + std::to_string(c.data));
    // The whole output of one event is compared, so an extra or missing named line fails here.
    EXPECT_EQ(capturedOutput([&] { plugin.pluginEvent(c.data, c.message); }), c.printed);
  }
  // Logging events asks the host for nothing.
  EXPECT_TRUE(simhost::state.calls.empty());
}

TEST_F(InfoPanelTest, ConnectionChangeShowsBoth64BitValues) {
  // The top bit is set so a signed print would show a negative number; the expected text needs
  // 9223372036854775809.
  simhost::state.current = 0x8000000000000001;
  // UINT64_MAX is the new connection passed in; the bracketed value is the current one fetched
  // from the host, as the single recorded call shows.
  EXPECT_EQ(capturedOutput([&] { plugin.currentServerConnectionChanged(UINT64_MAX); }),
            "PLUGIN: currentServerConnectionChanged 18446744073709551615 "
            "(9223372036854775809)\n");
  EXPECT_EQ(simhost::state.calls, std::vector<std::string>{"getCurrentServerConnectionHandlerID"});
}
}  // namespace
