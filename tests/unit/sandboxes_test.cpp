/*
 * Feeds sample texts to the sandbox parsers and checks which app, instance or process ID each
 * yields, or none. Flatpak info needs a non-empty name under [Application] and an instance-id
 * under [Instance]; bubblewrap info needs a positive, in-range numeric child-pid; a status text
 * yields the last NSpid field. The last test asks sandboxOfProcess about real processes.
 */
#include "players/sandboxes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace {
struct InfoCase {
  const char* text;
  const char* app;  // null: no sandbox
  const char* instance;
};

class FlatpakInfo : public testing::TestWithParam<InfoCase> {};

TEST_P(FlatpakInfo, NamesAppAndInstanceOrNothing) {
  const auto id = parseFlatpakInfo(GetParam().text);
  if (GetParam().app == nullptr) {
    EXPECT_FALSE(id.has_value());
    return;
  }
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->app, GetParam().app);
  EXPECT_EQ(id->instance, GetParam().instance);
}

// Sections may come in any order, with CRLF line ends and blanks around keys and values; a missing
// section, an empty name or unreadable bytes give none.
INSTANTIATE_TEST_SUITE_P(
    Texts, FlatpakInfo,
    testing::Values(
        InfoCase{"[Application]\nname=com.example.Player\nruntime=runtime/x\n\n[Instance]\n"
                 "instance-id=1234567890\nbranch=stable\n",
                 "com.example.Player", "1234567890"},
        InfoCase{"[Instance]\r\n instance-id = 42 \r\n[Application]\r\nname = org.a.B\r\n",
                 "org.a.B", "42"},
        // The same keys under other sections are not the app's.
        InfoCase{"[Runtime]\nname=org.a.Platform\n[Instance]\ninstance-id=7\n", nullptr, nullptr},
        InfoCase{"[Application]\nname=org.a.B\n", nullptr, nullptr}, InfoCase{"", nullptr, nullptr},
        InfoCase{"\x01\xff[Application\nname", nullptr, nullptr},
        InfoCase{"[Application]\nname=\n[Instance]\ninstance-id=1\n", nullptr, nullptr}));

struct PidCase {
  const char* text;
  std::optional<pid_t> pid;
};

class BwrapInfo : public testing::TestWithParam<PidCase> {};

TEST_P(BwrapInfo, ChildPid) { EXPECT_EQ(parseBwrapChildPid(GetParam().text), GetParam().pid); }

// Only a bare positive number that fits pid_t counts: "5", -5, 0, 99999999999 and cut-off text
// give none, while key order and spaces before the colon do not matter.
INSTANTIATE_TEST_SUITE_P(
    Texts, BwrapInfo,
    testing::Values(PidCase{"{\n    \"child-pid\": 31337,\n    \"cgroup-namespace\": 4026531835\n}",
                            31337},
                    PidCase{"{\"cgroup-namespace\":1,\"child-pid\" :  5}", 5},
                    PidCase{"{\"child-pid\": \"5\"}", std::nullopt},
                    PidCase{"{\"child-pid\": -5}", std::nullopt},
                    PidCase{"{\"child-pid\": 0}", std::nullopt},
                    PidCase{"{\"child-pid\": 99999999999}", std::nullopt},
                    PidCase{"{\"child-pid\"", std::nullopt}, PidCase{"", std::nullopt}));

class StatusNsPid : public testing::TestWithParam<PidCase> {};

TEST_P(StatusNsPid, InnermostPid) { EXPECT_EQ(parseInnermostPid(GetParam().text), GetParam().pid); }

// NSpid lists the process's IDs from outermost to innermost namespace, so 4242 then 2 gives 2; the
// key must begin a line, and any non-numeric or empty field gives none.
INSTANTIATE_TEST_SUITE_P(
    Texts, StatusNsPid,
    testing::Values(PidCase{"Name:\tmpv\nPid:\t4242\nNSpid:\t4242\t2\nNSpgid:\t4242\t2\n", 2},
                    PidCase{"Name:\tmpv\nNSpid:\t4242\n", 4242},
                    PidCase{"Name:\tmpv\nNSpid:\t4242\t3\t7", 7},
                    PidCase{"Name:\tNSpid: 9\nPid:\t1\n", std::nullopt},
                    PidCase{"Name:\tx\nNSpid:\t12\tx\n", std::nullopt},
                    PidCase{"Name:\tx\nNSpid:\n", std::nullopt}, PidCase{"", std::nullopt}));

// This test runs in no sandbox: its own process and the first process are none.
TEST(Sandboxes, AProcessOutsideAnySandboxIsNone) {
  EXPECT_FALSE(sandboxOfProcess(getpid()).has_value());
  // PID 1 is asked as well, a process other than the test's own.
  EXPECT_FALSE(sandboxOfProcess(1).has_value());
}
}  // namespace
