/*
 * Checks the plugin's fixed identity answers and its start-up, shutdown and plugin-ID handling
 * against the simulated host. Start-up must log the API versions and four host paths; shutdown is
 * allowed before start-up, and a second start-up rereads settings while keeping state from before.
 * Plugin IDs are checked by sending a plugin command and reading which ID the host recorded.
 */
#include "plugin/identity.h"
#include "plugin_fixture.h"

namespace {
TEST_F(PluginTest, IdentityIsConstant) {
  EXPECT_STREQ(plugin.name(), pluginName);
  EXPECT_STREQ(plugin.version(), pluginVersion);
  EXPECT_EQ(plugin.apiVersion(), pluginApiVersion);
  EXPECT_STREQ(plugin.author(), pluginAuthor);
  EXPECT_STREQ(plugin.description(), pluginDescription);
  EXPECT_STREQ(plugin.commandKeyword(), "duckvolt");
  EXPECT_STREQ(plugin.infoTitle(), "Duckvolt plugin info");
  EXPECT_EQ(plugin.requestAutoload(), 0);
  int offer = 0;
  // offersConfigure both logs its call and returns 2.
  EXPECT_EQ(capturedOutput([&] { offer = plugin.offersConfigure(); }), "PLUGIN: offersConfigure\n");
  EXPECT_EQ(offer, 2);
}

TEST_F(PluginTest, StartUpLogsVersionsAndPaths) {
  EXPECT_EQ(start(),
            "PLUGIN: init\n"
            "PLUGIN: Client API Version: 26, Plugin API Version: " +
                std::to_string(pluginApiVersion) +
                "\n"
                "PLUGIN: App path: /opt/voice\n"
                "Resources path: /opt/voice/resources\n"
                "Config path: /home/user/.voice\n"
                "Plugin path: /home/user/.voice/plugins\n");
  // The API version comes first, then the four paths in this order, each fetched with a 512-byte
  // buffer.
  const std::vector<std::string> expected = {"getAPIVersion", "getAppPath(512)",
                                             "getResourcesPath(512)", "getConfigPath(512)",
                                             "getPluginPath(512)"};
  EXPECT_EQ(simhost::state.calls, expected);
}

// What clients really do: shut down without start-up, start twice, free a null text.
TEST_F(PluginTest, ShutDownBeforeStartUpOnlyLogs) {
  // Only the table is handed over; init never runs before shutdown.
  plugin.setFunctionPointers(simhost::table());
  EXPECT_EQ(capturedOutput([&] { plugin.shutdown(); }), "PLUGIN: shutdown\n");
  // Freeing a null text makes no host call.
  plugin.freeMemory(nullptr);
  EXPECT_TRUE(simhost::state.calls.empty());
}

TEST_F(PluginTest, SecondStartUpRereadsTheFileAndKeepsTheCount) {
  writeSettings("20\n80\n");
  start();
  // Client 20 starts talking and the lowered 51 from the first file's 20 is sent.
  plugin.onTalkStatusChangeEvent(1, 1, 0, 20);
  writeSettings("40\n60\n");
  // rfind at position 0 matches only a prefix, so the second start-up's output must begin with the
  // init line.
  EXPECT_EQ(start().rfind("PLUGIN: init\n", 0), 0u);
  plugin.onTalkStatusChangeEvent(1, 1, 0, 21);
  plugin.onTalkStatusChangeEvent(1, 0, 0, 20);
  // Expected 51, 102, 102, 153: after the reread 40 and 60 apply, client 20 stopping still sends
  // the lowered 102 because client 21 still talks, and only the last stop sends 153, so the talker
  // count carried over.
  plugin.onTalkStatusChangeEvent(1, 0, 0, 21);
  std::vector<std::uintptr_t> sent;
  for (const recorder::Message& message : recorder::messages) sent.push_back(message.wParam);
  EXPECT_EQ(sent, (std::vector<std::uintptr_t>{51, 102, 102, 153}));
}

TEST_F(PluginTest, ShutDownWithoutPluginIdOnlyLogs) {
  start();
  EXPECT_EQ(capturedOutput([&] { plugin.shutdown(); }), "PLUGIN: shutdown\n");
}

TEST_F(PluginTest, PluginIdIsCopiedAndReplaced) {
  start();
  // The command sub-command shows which ID the plugin holds.
  const auto sendHello = [&] {
    return capturedOutput([&] { plugin.processCommand(1, "command hello"); });
  };
  const std::string sending =
      "PLUGIN: process command: 'command hello'\n"
      "PLUGIN: Sending plugin command to current channel: hello\n";

  // Registered from a buffer that is overwritten right after; the host still records duckvolt-1,
  // so the plugin kept its own copy.
  std::string id = "duckvolt-1";
  EXPECT_EQ(capturedOutput([&] { plugin.registerPluginID(id.c_str()); }),
            "PLUGIN: registerPluginID: duckvolt-1\n");
  id = "overwritten";
  EXPECT_EQ(sendHello(), sending);
  EXPECT_EQ(capturedOutput([&] { plugin.registerPluginID("duckvolt-2"); }),
            "PLUGIN: registerPluginID: duckvolt-2\n");
  EXPECT_EQ(sendHello(), sending);
  ASSERT_EQ(simhost::state.pluginCommands.size(), 2u);
  EXPECT_EQ(simhost::state.pluginCommands[0].pluginId, "duckvolt-1");
  EXPECT_EQ(simhost::state.pluginCommands[1].pluginId, "duckvolt-2");

  // Shutdown drops the held ID: the next send fails and the host gets no third command.
  EXPECT_EQ(capturedOutput([&] { plugin.shutdown(); }), "PLUGIN: shutdown\n");
  EXPECT_EQ(sendHello(),
            "PLUGIN: process command: 'command hello'\n"
            "PLUGIN: Failed to send plugin command, was not registered.\n");
  EXPECT_EQ(simhost::state.pluginCommands.size(), 2u);
}
}  // namespace
