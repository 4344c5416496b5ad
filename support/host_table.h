#pragma once
// A host function table assembled from a set of host functions: `Host` is a struct whose
// static members are named after the entries the plugin calls and have their types. Every
// entry it names is served; every other entry stays null, so that a call nobody expected
// crashes instead of passing unseen.

#include <type_traits>

#include "host_table/host_functions.h"

// The entries of the table that the plugin calls.
#define DUCKVOLT_HOST_CALLS(X)           \
  X(freeMemory)                          \
  X(logMessage)                          \
  X(requestClientMove)                   \
  X(getClientID)                         \
  X(getClientVariableAsString)           \
  X(getChannelOfClient)                  \
  X(getChannelVariableAsString)          \
  X(getServerVariableAsString)           \
  X(getAPIVersion)                       \
  X(getAppPath)                          \
  X(getResourcesPath)                    \
  X(getConfigPath)                       \
  X(getPluginPath)                       \
  X(getCurrentServerConnectionHandlerID) \
  X(printMessageToCurrentTab)            \
  X(sendPluginCommand)                   \
  X(getServerConnectInfo)                \
  X(getChannelConnectInfo)

namespace host_table {
// serves_ENTRY<Host>: whether Host has a member named after the entry.
#define DUCKVOLT_SERVES_ENTRY(entry)          \
  template <typename Host, typename = void>   \
  struct serves_##entry : std::false_type {}; \
  template <typename Host>                    \
  struct serves_##entry<Host, std::void_t<decltype(Host::entry)>> : std::true_type {};
DUCKVOLT_HOST_CALLS(DUCKVOLT_SERVES_ENTRY)
#undef DUCKVOLT_SERVES_ENTRY
}  // namespace host_table

template <typename Host>
HostFunctions hostTable() {
  HostFunctions table{};
#define DUCKVOLT_SERVE_ENTRY(entry) \
  if constexpr (host_table::serves_##entry<Host>::value) table.entry = Host::entry;
  DUCKVOLT_HOST_CALLS(DUCKVOLT_SERVE_ENTRY)
#undef DUCKVOLT_SERVE_ENTRY
  return table;
}
