/*
 * Carries out the host's lifecycle calls and keeps the plugin ID, a file-local heap copy that
 * registerPluginId replaces and shutdownPlugin frees. startPlugin logs the host's versions and
 * paths, lays the stored percentages over the live ones, makes the result live and only then
 * starts the window services. shutdownPlugin runs the other way round: it restores the volume
 * before those services stop.
 */
#include "plugin/lifecycle.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands/chat_commands.h"
#include "config/configure_flow.h"
#include "ducking/talk_tracking.h"
#include "players/window_services.h"
#include "plugin/identity.h"
#include "settings/settings_file.h"

namespace {
// Null until an ID is registered; owned here and released only through releasePluginId.
char* pluginId;

void releasePluginId() {
  std::free(pluginId);
  pluginId = nullptr;
}
}  // namespace

int startPlugin() {
  std::printf("PLUGIN: init\n");
  std::printf("PLUGIN: Client API Version: %d, Plugin API Version: %d\n",
              hostFunctions().getAPIVersion(), pluginApiVersion);

  constexpr std::size_t pathSize = 512;
  char appPath[pathSize] = {};
  char resourcesPath[pathSize] = {};
  char configPath[pathSize] = {};
  char pluginPath[pathSize] = {};
  hostFunctions().getAppPath(appPath, pathSize);
  hostFunctions().getResourcesPath(resourcesPath, pathSize);
  hostFunctions().getConfigPath(configPath, pathSize);
  hostFunctions().getPluginPath(pluginPath, pathSize);
  // The host may fill a buffer to its very end, so the last byte is forced to the terminator and
  // printf never reads past 512 bytes.
  for (char* path : {appPath, resourcesPath, configPath, pluginPath}) path[pathSize - 1] = '\0';
  std::printf("PLUGIN: App path: %s\nResources path: %s\nConfig path: %s\nPlugin path: %s\n",
              appPath, resourcesPath, configPath, pluginPath);

  clearMoveReturnCodeSlots();
  // What the file cannot give stays as it is live (a second start-up keeps the first's).
  std::int32_t lower = lowerPercent();
  std::int32_t raise = raisePercent();
  loadSettings(lower, raise);
  setLivePercents(lower, raise);
  startWindowServices();
  return 0;
}

void shutdownPlugin() {
  raiseVolumeAtShutdown();
  stopWindowServices();
  std::printf("PLUGIN: shutdown\n");
  releasePluginId();
}

void registerPluginId(const char* id) {
  // The old copy goes first, so a null id or a failed malloc leaves no ID at all rather than the
  // previous one.
  releasePluginId();
  if (id == nullptr) return;  // nothing to register: the command sub-command says so
  const std::size_t size = std::strlen(id) + 1;
  pluginId = static_cast<char*>(std::malloc(size));
  if (pluginId == nullptr) return;
  std::memcpy(pluginId, id, size);
  std::printf("PLUGIN: registerPluginID: %s\n", pluginId);
}

const char* registeredPluginId() { return pluginId; }

int offerConfigure() {
  std::printf("PLUGIN: offersConfigure\n");
  return 2;
}

void configurePlugin() {
  std::printf("PLUGIN: configure\n");
  runConfigureDialog();
}
