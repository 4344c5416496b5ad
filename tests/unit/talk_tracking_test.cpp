/*
 * Parameterized tests replay scripted talk reports through the plugin's talk-status handler and
 * check, through the recorder, which player windows it looks up and what it sends them.
 * TalkTracking replays each talk_sequences sequence and checks every report on its own. ShutDown
 * replays reports, then checks that shutdown sends the raise volume only while the talk count is
 * above zero. Each test writes its settings before start(), and recorder::reset() keeps earlier
 * traffic out of what is checked.
 */
#include "plugin_fixture.h"
#include "talk_sequences.h"

namespace talk_sequences {
// Test names in the runner's output.
std::ostream& operator<<(std::ostream& out, const Sequence& c) { return out << c.name; }
}  // namespace talk_sequences

namespace {
using talk_sequences::Report;
using talk_sequences::Sequence;

class TalkTracking : public PluginTest, public ::testing::WithParamInterface<Sequence> {};

TEST_P(TalkTracking, SendsTheVolumeForTheCountAfterEveryReport) {
  writeSettings("20\n80\n");
  simhost::state.servers[2] = simhost::Server{"Beta", "beta.example.org", 9988, 9};
  start();
  // Set after start(), so only the reports, not start-up, meet the sequence's failures.
  simhost::state.failing = GetParam().failing;

  int step = 0;
  for (const Report& report : GetParam().reports) {
    SCOPED_TRACE("report " + std::to_string(++step));
    // Clears the previous report's lookups and messages, so each assertion below sees this report
    // alone.
    recorder::reset();
    recorder::playerRunning = report.playerRunning;
    plugin.onTalkStatusChangeEvent(report.connection, report.status, report.whisper, report.client);

    // Every report looks the player window up once, by class and without a title, even when
    // nothing is sent.
    ASSERT_EQ(recorder::lookups.size(), 1u);
    EXPECT_EQ(recorder::lookups[0].className(), L"Winamp v1.x");
    EXPECT_FALSE(recorder::lookups[0].hasTitle);
    if (!report.sent) {
      EXPECT_TRUE(recorder::messages.empty());
      continue;
    }
    ASSERT_EQ(recorder::messages.size(), 1u);
    const recorder::Message& sent = recorder::messages[0];
    EXPECT_EQ(sent.window, recorder::playerWindow());
    EXPECT_EQ(sent.message, 0x0400u);
    // The expected volume on the wire, e.g. a lower percentage of 20 becomes 51 through
    // playerVolume.
    EXPECT_EQ(sent.wParam, *report.sent);
    EXPECT_EQ(sent.lParam, 122);
    // Synchronous, but a player that stops answering holds the report at most 100 ms.
    EXPECT_EQ(sent.flags, 0x0002u);  // SMTO_NORMAL | SMTO_ABORTIFHUNG
    EXPECT_GE(sent.timeoutMs, 1u);
    EXPECT_LE(sent.timeoutMs, 100u);
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, TalkTracking, ::testing::ValuesIn(talk_sequences::sequences),
                         [](const auto& info) { return std::string(info.param.name); });

// The music is never left low: shut-down sends the raise volume once while somebody talks,
// and nothing otherwise (at zero the player has it already; below zero nothing was sent).
struct ShutDownCase {
  const char* name;
  std::vector<Report> reports;
  // Empty means shutdown sends no message at all.
  std::optional<std::uint32_t> sent;
};

std::ostream& operator<<(std::ostream& out, const ShutDownCase& c) { return out << c.name; }

class ShutDown : public PluginTest, public ::testing::WithParamInterface<ShutDownCase> {};

TEST_P(ShutDown, RaisesThePlayerOnlyWhileSomebodyTalks) {
  writeSettings("20\n80\n");
  start();
  for (const Report& report : GetParam().reports)
    plugin.onTalkStatusChangeEvent(report.connection, report.status, report.whisper, report.client);
  // Cleared after the reports, so only what shutdown sends is checked.
  recorder::reset();
  EXPECT_EQ(capturedOutput([&] { plugin.shutdown(); }), "PLUGIN: shutdown\n");
  if (!GetParam().sent) {
    EXPECT_TRUE(recorder::messages.empty());
    return;
  }
  ASSERT_EQ(recorder::lookups.size(), 1u);
  EXPECT_EQ(recorder::lookups[0].className(), L"Winamp v1.x");
  ASSERT_EQ(recorder::messages.size(), 1u);
  EXPECT_EQ(recorder::messages[0].wParam, *GetParam().sent);
  EXPECT_EQ(recorder::messages[0].lParam, 122);
  EXPECT_EQ(recorder::messages[0].flags, 0x0002u);
}

// In CountBelowZero, two starts and three stops leave the count at 1 + 1 - 1 - 1 - 1 = -1, so
// nothing is sent. OwnClientTalks shows that a report for client 7 is counted too.
const ShutDownCase shutDownCases[] = {
    {"NothingReported", {}, talk_sequences::nothing},
    {"SomebodyTalks", {{1, 20, 1, {}}}, talk_sequences::raise},
    {"TwoTalkOneStopped", {{1, 20, 1, {}}, {1, 21, 1, {}}, {1, 20, 0, {}}}, talk_sequences::raise},
    {"OwnClientTalks", {{1, 7, 1, {}}}, talk_sequences::raise},
    {"EverybodyStopped", {{1, 20, 1, {}}, {1, 20, 0, {}}}, talk_sequences::nothing},
    {"CountBelowZero",
     {{1, 20, 1, {}}, {1, 7, 1, {}}, {1, 20, 0, {}}, {1, 21, 0, {}}, {1, 7, 0, {}}},
     talk_sequences::nothing},
};

INSTANTIATE_TEST_SUITE_P(Counts, ShutDown, ::testing::ValuesIn(shutDownCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Loading the settings at start-up neither looks up the player nor sends it anything.
TEST_F(PluginTest, StartUpSendsNothingToThePlayer) {
  writeSettings("20\n80\n");
  start();
  EXPECT_TRUE(recorder::lookups.empty());
  EXPECT_TRUE(recorder::messages.empty());
}
}  // namespace
