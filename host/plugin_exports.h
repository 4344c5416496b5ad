#pragma once
// The twenty functions a plugin library exports, as the loading program sees them: one
// pointer for each entry of the export list.

#include <string>
#include <type_traits>
#include <vector>

#include "plugin/export_list.h"

struct PluginExports {
// NOLINTNEXTLINE(bugprone-macro-parentheses): a type and a parameter list
#define DUCKVOLT_EXPORT_POINTER(name, result, parameters) result(*name) parameters;
  DUCKVOLT_EXPORT_LIST(DUCKVOLT_EXPORT_POINTER)
#undef DUCKVOLT_EXPORT_POINTER
};

// Looks every export up by name with `lookup` (dlsym or GetProcAddress on the loaded
// library); returns the names not found.
template <typename Lookup>
std::vector<std::string> resolvePluginExports(Lookup lookup, PluginExports& e) {
  std::vector<std::string> missing;
  const auto resolve = [&](auto& function, const char* name) {
    const auto address = lookup(name);
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
        reinterpret_cast<void*>(address));
    if (address == nullptr) missing.emplace_back(name);
  };
#define DUCKVOLT_RESOLVE_EXPORT(name, result, parameters) resolve(e.name, "ts3plugin_" #name);
  DUCKVOLT_EXPORT_LIST(DUCKVOLT_RESOLVE_EXPORT)
#undef DUCKVOLT_RESOLVE_EXPORT
  return missing;
}

#ifndef _WIN32
#include <dlfcn.h>

// The same for a library loaded with dlopen.
inline std::vector<std::string> resolvePluginExports(void* library, PluginExports& exports) {
  return resolvePluginExports([library](const char* name) { return dlsym(library, name); },
                              exports);
}
#endif
