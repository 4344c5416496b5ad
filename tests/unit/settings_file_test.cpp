/*
 * Tests the settings file: reading the two percents, how start-up turns them into the values sent
 * on talk events, and how saving meets the file system. readPercents is checked alone against
 * stream texts; start-up cases write duckvolt.cfg in the fixture's directory and read back the
 * wire values the recorder got. The save cases prepare files, links and folders, save 25 and 75,
 * then check contents, permissions, inode, leftover names and the host's log.
 */
#include "settings/settings_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>

#include "host_table/host_functions.h"
#include "plugin_fixture.h"

namespace {
struct Reading {
  const char* name;
  const char* file;
  std::int32_t lower;
  std::int32_t raise;
};
std::ostream& operator<<(std::ostream& out, const Reading& c) { return out << c.name; }

class SettingsReader : public ::testing::TestWithParam<Reading> {};

// Both targets start at 5 and 6, so a failed extraction shows as an unchanged value.
TEST_P(SettingsReader, ExtractsLikeTheStreamIntoTemporaries) {
  std::istringstream file(GetParam().file);
  std::int32_t lower = 5;
  std::int32_t raise = 6;
  // Extraction stops at the first failure: a bad first value leaves both targets, so "loud\n80"
  // keeps 5 and 6.
  readPercents(file, lower, raise);
  EXPECT_EQ(lower, GetParam().lower);
  EXPECT_EQ(raise, GetParam().raise);
}

// "30.5" gives 30 then a failed read of ".5", so raise stays 6; 2147483648 overflows int32 and
// keeps 5 and 6; "-0" reads as 0.
const Reading readings[] = {
    {"Empty", "", 5, 6},
    {"TwoLines", "30\n80\n", 30, 80},
    {"OneLineWithBlanks", "  30 \t  80  ", 30, 80},
    {"CarriageReturns", "30\r\n80\r\n", 30, 80},
    {"NoFinalLineEnd", "30\n80", 30, 80},
    {"OnlyOneNumber", "30\n", 30, 6},
    {"BadFirstValue", "loud\n80\n", 5, 6},
    {"BadSecondValue", "30\nsoft\n", 30, 6},
    {"OutOfRangeKeptAsWritten", "150\n-5\n", 150, -5},
    {"SignedValues", "+30\n-0\n", 30, 0},
    {"FractionStopsTheSecond", "30.5\n80\n", 30, 6},
    {"TrailingTextIgnored", "30\n80 and more\n", 30, 80},
    {"FirstBeyond32Bits", "2147483648\n80\n", 5, 6},
    {"SecondBeyond32Bits", "30\n-2147483649\n", 30, 6},
    {"The32BitLimits", "2147483647\n-2147483648\n", 2147483647, -2147483647 - 1},
    {"LoneSign", "-\n80\n", 5, 6},
};

INSTANTIATE_TEST_SUITE_P(Files, SettingsReader, ::testing::ValuesIn(readings),
                         [](const auto& info) { return std::string(info.param.name); });

// Start-up reads the file in the working directory; the talk report shows what it read.
struct StartUpCase {
  const char* name;
  // nullopt means no settings file is written at all.
  std::optional<std::string> file;
  // Sent when a client starts talking; raiseWire is sent when it stops.
  std::uintptr_t lowerWire;
  std::uintptr_t raiseWire;
};
std::ostream& operator<<(std::ostream& out, const StartUpCase& c) { return out << c.name; }

class SettingsAtStartUp : public PluginTest, public ::testing::WithParamInterface<StartUpCase> {};

TEST_P(SettingsAtStartUp, FeedTheLivePercents) {
  if (GetParam().file) writeSettings(*GetParam().file);
  start();
  // Client 20 starting and then stopping gives exactly two messages: the lowered value, then the
  // raised one.
  plugin.onTalkStatusChangeEvent(1, 1, 0, 20);
  plugin.onTalkStatusChangeEvent(1, 0, 0, 20);
  ASSERT_EQ(recorder::messages.size(), 2u);
  EXPECT_EQ(recorder::messages[0].wParam, GetParam().lowerWire);
  EXPECT_EQ(recorder::messages[1].wParam, GetParam().raiseWire);
}

// Wire values grow with the percents: 30 becomes 76 and 80 becomes 204; no file gives 0 and 254,
// raise 0 and a fractional file both leave 254, and -10 arrives as 0xFFFFFFE7, the 32-bit pattern
// of -25.
const StartUpCase startUpCases[] = {
    {"NoFile", std::nullopt, 0, 254},
    {"TwoValues", "30\n80\n", 76, 204},
    {"RaiseZeroMeansFull", "30\n0\n", 76, 254},
    {"FractionKeepsTheDefault", "30.5\n80\n", 76, 254},
    {"HandEditedOutOfRange", "150\n-10\n", 382, 0xFFFFFFE7u},
};

INSTANTIATE_TEST_SUITE_P(Files, SettingsAtStartUp, ::testing::ValuesIn(startUpCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PluginTest, StartUpReadsADirectoryNamedLikeTheFileAsNoFile) {
  // A directory reads as no file, so start-up keeps the defaults and the stop sends 254.
  std::filesystem::create_directory("duckvolt.cfg");
  start();
  plugin.onTalkStatusChangeEvent(1, 0, 0, 20);
  ASSERT_EQ(recorder::messages.size(), 1u);
  EXPECT_EQ(recorder::messages[0].wParam, 254u);
}

TEST_F(PluginTest, SaveWritesTwoLines) {
  saveSettings(25, 75);
  EXPECT_EQ(readSettings(), "25\n75\n");
  // Negative values are written as they are.
  saveSettings(-3, 0);
  EXPECT_EQ(readSettings(), "-3\n0\n");
}

namespace fs = std::filesystem;

std::string fileText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

fs::perms permissionsOf(const fs::path& path) { return fs::status(path).permissions(); }

// Everything under the working directory, by name.
std::set<std::string> entriesHere() {
  std::set<std::string> names;
  // Names are relative to the working directory and include entries inside subdirectories, such as
  // real/settings.
  for (const auto& entry : fs::recursive_directory_iterator("."))
    names.insert(entry.path().lexically_relative(".").string());
  return names;
}

// Which file stands at the name now: a save by replacement puts a new one there.
ino_t fileAt(const char* path) {
  struct stat status {};
  // stat follows links, so a link gives its target's inode; a missing path gives 0.
  return stat(path, &status) == 0 ? status.st_ino : 0;
}
// Set by a case's prepare and read by its check; those lambdas capture nothing, so the value
// passes through this global.
ino_t inodeBefore;

// How a save meets the file system: what stands at duckvolt.cfg (and beside it) before, and
// what must stand there after. The save is never worse than writing the file in place.
struct SaveCase {
  const char* name;
  std::function<void()> prepare;
  std::function<void()> check;
  std::vector<std::string> log;  // the host's log after the save
};
std::ostream& operator<<(std::ostream& out, const SaveCase& c) { return out << c.name; }

class Saving : public PluginTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(Saving, KeepsWhatStandsThereAndReportsWhatFails) {
  copyHostFunctions(simhost::table());  // the test program's own core: its log goes there
  GetParam().prepare();
  // Taken after prepare so only entries the save creates count as made.
  const std::set<std::string> before = entriesHere();
  saveSettings(25, 75);
  GetParam().check();
  // Whatever the save made beside the file is gone again, under any name.
  std::set<std::string> made;
  for (const std::string& name : entriesHere())
    if (before.count(name) == 0 && name != "duckvolt.cfg" && name != "real/settings")
      made.insert(name);
  EXPECT_EQ(made, std::set<std::string>{}) << "a temporary file was left";
  std::vector<std::string> log;
  for (const simhost::LogEntry& entry : simhost::state.logEntries)
    log.push_back(std::to_string(entry.severity) + "|" + entry.channel + "|" +
                  std::to_string(entry.connection) + "|" + entry.message);
  EXPECT_EQ(log, GetParam().log);
}

// Only the directory case expects a log line: severity 1, channel Plugin, connection 0 and the
// system's error text; the others expect an empty log.
const SaveCase saveCases[] = {
    {"ReplacesTheFileKeepingItsPermissions",
     [] {
       std::ofstream("duckvolt.cfg") << "1\n2\n";
       // Owner read-write plus group read, which the check expects exactly after the save.
       fs::permissions("duckvolt.cfg",
                       fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
     },
     [] {
       EXPECT_EQ(fileText("duckvolt.cfg"), "25\n75\n");
       EXPECT_EQ(permissionsOf("duckvolt.cfg"),
                 fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
     },
     {}},
    {"SavesThroughASymbolicLinkWhichStaysOne",
     [] {
       fs::create_directory("real");
       std::ofstream("real/settings") << "1\n2\n";
       fs::permissions("real/settings", fs::perms::owner_read | fs::perms::owner_write);
       fs::create_symlink("real/settings", "duckvolt.cfg");
     },
     [] {
       EXPECT_TRUE(fs::is_symlink("duckvolt.cfg"));
       EXPECT_EQ(fileText("real/settings"), "25\n75\n");
       EXPECT_EQ(permissionsOf("real/settings"), fs::perms::owner_read | fs::perms::owner_write);
       // The temporary name beside the link target is gone after the save.
       EXPECT_FALSE(fs::exists("real/settings.tmp"));
     },
     {}},
    {"ALinkToAFileNotThereYetMakesIt",
     [] {
       fs::create_directory("real");
       fs::create_symlink("real/settings", "duckvolt.cfg");
     },
     [] {
       EXPECT_TRUE(fs::is_symlink("duckvolt.cfg"));
       EXPECT_EQ(fileText("real/settings"), "25\n75\n");
     },
     {}},
    {"AFolderNamedLikeATemporaryFileIsNoHindrance",
     [] {
       std::ofstream("duckvolt.cfg") << "1000\n2000\n";
       fs::create_directory("duckvolt.cfg.tmp");
       // The save must pick another temporary name, so the inode still changes and the folder
       // stays.
       inodeBefore = fileAt("duckvolt.cfg");
     },
     [] {
       EXPECT_EQ(fileText("duckvolt.cfg"), "25\n75\n");
       EXPECT_NE(fileAt("duckvolt.cfg"), inodeBefore) << "written in place, not replaced";
       EXPECT_TRUE(fs::is_directory("duckvolt.cfg.tmp"));
     },
     {}},
    // A temporary name beside a target whose own name is near the limit is too long: the
    // directory takes no new file of that name, so the target is written in place.
    {"NoRoomForATemporaryNameWritesInPlace",
     [] {
       fs::create_directory("real");
       // Appending .tmp to this 252-byte name gives 256 bytes, past the usual 255-byte file name
       // limit.
       const std::string target = "real/" + std::string(252, 'n');
       std::ofstream(target) << "1000\n2000\n";
       fs::create_symlink(target, "duckvolt.cfg");
       inodeBefore = fileAt("duckvolt.cfg");
     },
     [] {
       EXPECT_TRUE(fs::is_symlink("duckvolt.cfg"));
       EXPECT_EQ(fileText("duckvolt.cfg"), "25\n75\n");
       // The inode is unchanged because no temporary could be made and the target was written in
       // place.
       EXPECT_EQ(fileAt("duckvolt.cfg"), inodeBefore) << "replaced, not written in place";
     },
     {}},
    // Another client saving in the same folder at this moment, half-way through its write.
    {"AnotherSavesTemporaryFileIsLeftAlone",
     [] {
       std::ofstream("duckvolt.cfg") << "1\n2\n";
       // A half-written temporary under the plain .tmp name.
       std::ofstream("duckvolt.cfg.tmp") << "40\n";
       inodeBefore = fileAt("duckvolt.cfg");
     },
     [] {
       EXPECT_EQ(fileText("duckvolt.cfg"), "25\n75\n");
       EXPECT_NE(fileAt("duckvolt.cfg"), inodeBefore) << "written in place, not replaced";
       // Its content is untouched, so the save used another name and still replaced the file.
       EXPECT_EQ(fileText("duckvolt.cfg.tmp"), "40\n");
     },
     {}},
    {"ADirectoryInItsPlaceIsReportedOnce",
     [] { fs::create_directory("duckvolt.cfg"); },
     [] { EXPECT_TRUE(fs::is_directory("duckvolt.cfg")); },
     {"1|Plugin|0|Could not save duckvolt.cfg: Is a directory"}},
};

INSTANTIATE_TEST_SUITE_P(FileSystems, Saving, ::testing::ValuesIn(saveCases),
                         [](const auto& info) { return std::string(info.param.name); });
}  // namespace
