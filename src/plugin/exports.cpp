/*
 * Implements the exported plugin entry points, each forwarding to the plugin's own modules. The
 * identity strings come straight from constants. The calls that may throw go through guarded, so
 * no exception crosses into the host: start-up, configuring, talk changes and commands. Each of
 * those calls then ends with a fixed result.
 */
#include "plugin/exports.h"

#include <cstdlib>

#include "commands/chat_commands.h"
#include "ducking/talk_tracking.h"
#include "info/info_panel.h"
#include "plugin/identity.h"
#include "plugin/lifecycle.h"

namespace {
// Nothing unwinds into the host: an exception (out of memory) ends the export's call with
// the result given.
template <typename Result, typename Work>
Result guarded(Result onFailure, const Work& work) noexcept {
  try {
    return work();
  } catch (...) {
    return onFailure;
  }
}

// For exports without a result, an exception is caught and dropped, so the call just returns.
template <typename Work>
void guarded(const Work& work) noexcept {
  try {
    work();
  } catch (...) {
  }
}
}  // namespace

const char* ts3plugin_name() noexcept { return pluginName; }
const char* ts3plugin_version() noexcept { return pluginVersion; }
int ts3plugin_apiVersion() noexcept { return pluginApiVersion; }
const char* ts3plugin_author() noexcept { return pluginAuthor; }
const char* ts3plugin_description() noexcept { return pluginDescription; }

void ts3plugin_setFunctionPointers(const HostFunctions funcs) noexcept { copyHostFunctions(funcs); }
int ts3plugin_init() noexcept {
  // If starting the plugin throws, init answers 0.
  return guarded(0, [] { return startPlugin(); });
}
void ts3plugin_shutdown() noexcept { shutdownPlugin(); }
void ts3plugin_registerPluginID(const char* id) noexcept { registerPluginId(id); }
int ts3plugin_requestAutoload() noexcept { return 0; }

int ts3plugin_offersConfigure() noexcept { return offerConfigure(); }
void ts3plugin_configure(void*, void*) noexcept {
  guarded([] { configurePlugin(); });
}

void ts3plugin_onTalkStatusChangeEvent(std::uint64_t connection, int status, int isReceivedWhisper,
                                       std::uint16_t clientId) noexcept {
  // Capturing by reference holds here because the lambda runs and finishes within this call.
  guarded([&] { onTalkStatusChange(connection, status, isReceivedWhisper, clientId); });
}

const char* ts3plugin_commandKeyword() noexcept { return commandKeyword; }
int ts3plugin_processCommand(std::uint64_t connection, const char* command) noexcept {
  // An exception while handling the command makes the export answer 1.
  return guarded(1, [&] { return processCommand(connection, command, registeredPluginId()); });
}

const char* ts3plugin_infoTitle() noexcept { return infoTitle; }
void ts3plugin_infoData(std::uint64_t connection, std::uint64_t id, int type,
                        char** data) noexcept {
  infoData(connection, id, type, data);
}
void ts3plugin_pluginEvent(std::uint16_t data, const char* message) noexcept {
  logPluginEvent(data, message);
}
void ts3plugin_currentServerConnectionChanged(std::uint64_t connection) noexcept {
  logCurrentConnectionChange(connection);
}

// Releases with std::free, so anything the plugin hands the host to release here must come from
// malloc, calloc or realloc.
void ts3plugin_freeMemory(void* data) noexcept { std::free(data); }
