#pragma once
// The twenty functions of plugin API 11 that the plugin exports, one line each: the name after
// "ts3plugin_", the result, the parameters. The build writes the linker's version script and
// .def file from this list, the loaders resolve from it, exports.h is checked against it, and
// the symbol-table checks compare the built libraries with it.

#include <cstdint>

#include "host_table/host_functions.h"

// clang-format off
#define DUCKVOLT_EXPORT_LIST(X)                                                    \
  X(name, const char*, ())                                                         \
  X(version, const char*, ())                                                      \
  X(apiVersion, int, ())                                                           \
  X(author, const char*, ())                                                       \
  X(description, const char*, ())                                                  \
  X(setFunctionPointers, void, (const HostFunctions))                              \
  X(init, int, ())                                                                 \
  X(shutdown, void, ())                                                            \
  X(registerPluginID, void, (const char*))                                         \
  X(requestAutoload, int, ())                                                      \
  X(offersConfigure, int, ())                                                      \
  X(configure, void, (void*, void*))                                               \
  X(onTalkStatusChangeEvent, void, (std::uint64_t, int, int, std::uint16_t))       \
  X(commandKeyword, const char*, ())                                               \
  X(processCommand, int, (std::uint64_t, const char*))                             \
  X(infoTitle, const char*, ())                                                    \
  X(infoData, void, (std::uint64_t, std::uint64_t, int, char**))                   \
  X(pluginEvent, void, (std::uint16_t, const char*))                               \
  X(currentServerConnectionChanged, void, (std::uint64_t))                         \
  X(freeMemory, void, (void*))
// clang-format on
