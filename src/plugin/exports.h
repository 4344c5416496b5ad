#pragma once
// The twenty functions the voice client looks up in the plugin library (plugin API 11).
// Plain C names, the platform's default calling convention; nothing else is exported.
// No call throws: whatever fails inside (an allocation) ends the call with the result given
// below, and nothing unwinds into the host. Pointer arguments may be null only where it says so.
//
// Each export carries the thread on which the host calls it:
//   [thread-safe]  any thread, at any time, also during other calls: it returns constants.
//   [main-thread]  the host's main thread, which runs its Qt GUI. These calls never overlap,
//                  except inside ts3plugin_configure: its modal loop runs on this same
//                  thread, and other [main-thread] calls arrive nested in it.

#include <cstdint>
#include <type_traits>

#include "host_table/host_functions.h"
#include "plugin/export_list.h"

#if defined(_WIN32)
#define DUCKVOLT_EXPORT __declspec(dllexport)
#else
#define DUCKVOLT_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

// [thread-safe] Identity. The texts are the plugin's own constants: never freed.
DUCKVOLT_EXPORT const char* ts3plugin_name() noexcept;
DUCKVOLT_EXPORT const char* ts3plugin_version() noexcept;
DUCKVOLT_EXPORT int ts3plugin_apiVersion() noexcept;  // 11
DUCKVOLT_EXPORT const char* ts3plugin_author() noexcept;
DUCKVOLT_EXPORT const char* ts3plugin_description() noexcept;

// [main-thread] Once after loading, before init: the plugin keeps a copy of the whole table.
DUCKVOLT_EXPORT void ts3plugin_setFunctionPointers(const HostFunctions funcs) noexcept;

// [main-thread] Start-up: logs the versions and paths (the four path buffers start zeroed),
// reads duckvolt.cfg, and on Linux connects to the session bus and the sound server, waiting
// for their first answers at most a second in all. Always returns 0.
DUCKVOLT_EXPORT int ts3plugin_init() noexcept;
// [main-thread] Shut-down: while somebody talks, sends the player the volume for nobody
// talking once (on Linux waiting at most 200 ms for the sound server to confirm it, then
// disconnecting); then logs and drops the plugin ID. Saves nothing.
DUCKVOLT_EXPORT void ts3plugin_shutdown() noexcept;

// [main-thread] The host's ID for this plugin, at any time; the plugin keeps its own copy
// and drops the one before. `id` may be null: then no ID is registered (nor when the copy
// cannot be made).
DUCKVOLT_EXPORT void ts3plugin_registerPluginID(const char* id) noexcept;
// [thread-safe] 0: the host is not asked to load the plugin on its own.
DUCKVOLT_EXPORT int ts3plugin_requestAutoload() noexcept;

// [main-thread] 2: a settings window exists and is to be opened on the host's Qt GUI thread.
DUCKVOLT_EXPORT int ts3plugin_offersConfigure() noexcept;
// [main-thread] Runs the modal settings dialog in a nested event loop; both arguments are
// ignored and may be null. Meanwhile talk reports and the other [main-thread] calls may
// arrive on this thread, nested in this one; they use the percentages from before the
// dialog, whose values become live when it closes. When the dialog cannot run (out of
// memory) nothing changes.
DUCKVOLT_EXPORT void ts3plugin_configure(void* handle, void* parentWidget) noexcept;

// [main-thread] A client on a server connection started (1) or stopped (0) talking: counts,
// and sets the player volume. Never waits on the bus or the sound server; on Windows waits
// at most 100 ms for the player.
DUCKVOLT_EXPORT void ts3plugin_onTalkStatusChangeEvent(std::uint64_t connection, int status,
                                                       int isReceivedWhisper,
                                                       std::uint16_t clientId) noexcept;

// [thread-safe] The chat keyword, a constant.
DUCKVOLT_EXPORT const char* ts3plugin_commandKeyword() noexcept;
// [main-thread] The text typed after "/duckvolt": 0 when it named a sub-command, 1 when it
// did not. `command` may be null: no sub-command. Out of memory, the command is dropped with
// the result known by then.
DUCKVOLT_EXPORT int ts3plugin_processCommand(std::uint64_t connection,
                                             const char* command) noexcept;

// [thread-safe] The info panel's title, a constant.
DUCKVOLT_EXPORT const char* ts3plugin_infoTitle() noexcept;
// [main-thread] The info panel's text for the selected item, allocated by the plugin: the
// host hands it back through ts3plugin_freeMemory. *data is left untouched when there is
// nothing to show; `data` may be null, and then nothing is fetched.
DUCKVOLT_EXPORT void ts3plugin_infoData(std::uint64_t connection, std::uint64_t id, int type,
                                        char** data) noexcept;

// [main-thread] Host events, logged to standard output. `message` may be null.
DUCKVOLT_EXPORT void ts3plugin_pluginEvent(std::uint16_t data, const char* message) noexcept;
// [main-thread] The server tab in front changed, logged to standard output.
DUCKVOLT_EXPORT void ts3plugin_currentServerConnectionChanged(std::uint64_t connection) noexcept;

// [main-thread] Releases a text the plugin handed to the host (the info text); `data` may be
// null.
DUCKVOLT_EXPORT void ts3plugin_freeMemory(void* data) noexcept;

}  // extern "C"

// The declarations above are the list's, export for export. (A type and a parameter list
// cannot be put in parentheses, hence the NOLINT.)
#define DUCKVOLT_CHECK_EXPORT(name, result, parameters)                                        \
  static_assert(                                                                               \
      std::is_same_v<decltype(&ts3plugin_##name), result(*) parameters noexcept>, /* NOLINT */ \
      "ts3plugin_" #name " differs from the export list");
DUCKVOLT_EXPORT_LIST(DUCKVOLT_CHECK_EXPORT)
#undef DUCKVOLT_CHECK_EXPORT
