// What the host may pass at the boundary: null pointers, path buffers it fills to the end or
// not at all, and calls made while memory runs out. None of it may crash the host, and no
// exception may reach it (every export is noexcept: one that escaped would end the process).

#include <cstdlib>
#include <cstring>
#include <new>

#include "plugin_fixture.h"

namespace {
// While set, every operator new in the process fails, the loaded plugin's included (the test
// program exports these replacements, and the plugin binds to them).
bool failAllocations = false;
}  // namespace

void* operator new(std::size_t size) {
  if (failAllocations) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
// Both forms: a sanitizer runtime brings its own of each.
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace {
struct PathCase {
  const char* name;
  simhost::PathAnswer answer;
  std::string appPath;
  std::string printedAppPath;
};
std::ostream& operator<<(std::ostream& out, const PathCase& c) { return out << c.name; }

class StartUpPaths : public PluginTest, public ::testing::WithParamInterface<PathCase> {};

// Leaves the stack below the caller dirty, so that a buffer the plugin forgot to zero shows it.
__attribute__((noinline)) void dirtyTheStack() {
  volatile char scratch[16384];
  for (char& c : const_cast<char(&)[16384]>(scratch)) c = 'x';
}

TEST_P(StartUpPaths, PrintOnlyWhatFitsTheBuffer) {
  simhost::state.pathAnswer = GetParam().answer;
  simhost::state.appPath = GetParam().appPath;
  plugin.setFunctionPointers(simhost::table());
  dirtyTheStack();
  const std::string printed = capturedOutput([&] { plugin.init(); });
  EXPECT_TRUE(simhost::state.pathBuffersArrivedZeroed);
  const std::string appLine = "PLUGIN: App path: " + GetParam().printedAppPath + "\n";
  EXPECT_NE(printed.find(appLine + "Resources path: "), std::string::npos) << printed;
}

const PathCase pathCases[] = {
    {"FillsTheBufferWithoutTerminator", simhost::PathAnswer::unterminated, std::string(600, 'a'),
     std::string(511, 'a')},
    {"ExactlyTheBufferWithoutTerminator", simhost::PathAnswer::unterminated, std::string(512, 'b'),
     std::string(511, 'b')},
    {"WritesNothing", simhost::PathAnswer::untouched, "/never/written", ""},
    {"TerminatedAndCutByTheHost", simhost::PathAnswer::terminated, std::string(600, 'c'),
     std::string(511, 'c')},
};

INSTANTIATE_TEST_SUITE_P(Answers, StartUpPaths, ::testing::ValuesIn(pathCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PluginTest, NullArgumentsAreHarmless) {
  start();
  // A null plugin ID registers nothing, and drops the one before.
  capturedOutput([&] { plugin.registerPluginID("duckvolt-1"); });
  EXPECT_EQ(capturedOutput([&] { plugin.registerPluginID(nullptr); }), "");
  EXPECT_EQ(capturedOutput([&] { plugin.processCommand(1, "command hello"); }),
            "PLUGIN: process command: 'command hello'\n"
            "PLUGIN: Failed to send plugin command, was not registered.\n");

  // A null command is no sub-command.
  int result = 0;
  EXPECT_EQ(capturedOutput([&] { result = plugin.processCommand(1, nullptr); }),
            "PLUGIN: process command: ''\n");
  EXPECT_EQ(result, 1);

  // Nowhere to put the info text: nothing is fetched, so nothing is left to release.
  simhost::state.calls.clear();
  EXPECT_EQ(capturedOutput([&] { plugin.infoData(1, 0, 0, nullptr); }), "");
  EXPECT_TRUE(simhost::state.calls.empty());
  EXPECT_TRUE(simhost::state.outstandingTexts.empty());

  plugin.freeMemory(nullptr);
}

// A host whose functions allocate nothing: the failures below are the plugin's own.
HostFunctions hostThatAllocatesNothing() {
  HostFunctions host{};
  host.getAPIVersion = [] { return 26; };
  host.getAppPath = [](char*, std::size_t) {};
  host.getResourcesPath = [](char*, std::size_t) {};
  host.getConfigPath = [](char*, std::size_t) {};
  host.getPluginPath = [](char*, std::size_t) {};
  host.getClientID = [](ConnectionId, ClientId*) -> HostStatus { return 1; };
  host.logMessage = [](const char*, int, const char*, ConnectionId) -> HostStatus { return 0; };
  return host;
}

// Out of memory, each export ends its call with the result it promises, and nothing else is
// lost: start-up still applies the default, the talk report still counts.
TEST_F(PluginTest, NoExceptionReachesTheHostWhenMemoryRunsOut) {
  writeSettings("20\n80\n");
  plugin.setFunctionPointers(hostThatAllocatesNothing());
  recorder::lookups.reserve(8);
  recorder::messages.reserve(8);
  int started = -1;
  int command = -1;
  capturedOutput([&] {
    failAllocations = true;
    started = plugin.init();
    command = plugin.processCommand(1, "join 12 secret");
    plugin.onTalkStatusChangeEvent(1, 1, 0, 20);
    failAllocations = false;
  });
  EXPECT_EQ(started, 0);
  EXPECT_EQ(command, 1);  // dropped before its words were known
  // The file could not be read: the defaults hold, 0 % and 100 %. The start made while memory
  // ran out was counted: its stop brings the count back to zero.
  plugin.onTalkStatusChangeEvent(1, 0, 0, 20);
  ASSERT_EQ(recorder::messages.size(), 2u);
  EXPECT_EQ(recorder::messages[0].wParam, 0u);
  EXPECT_EQ(recorder::messages[1].wParam, 254u);
}
}  // namespace
