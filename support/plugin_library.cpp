/*
 * Loads a plugin library with dlopen or LoadLibraryW and fills PluginExports by looking up each
 * export-list entry under ts3plugin_ followed by the entry's name. load unloads first and clears
 * the previous error and missing names, so one PluginLibrary can be loaded again.
 */
#include "plugin_library.h"

#include <type_traits>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {
// Looks every export up by name with `lookup` (dlsym or GetProcAddress); returns the names
// not found.
template <typename Lookup>
std::vector<std::string> resolveExports(Lookup lookup, PluginExports& e) {
  std::vector<std::string> missing;
  // The address is stored even when null, so an absent export leaves a null pointer in the table
  // and its name in the returned list.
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
}  // namespace

PluginLibrary::~PluginLibrary() { unload(); }

bool PluginLibrary::load(const std::string& file) {
  unload();
  error.clear();
  missingNames.clear();
#ifdef _WIN32
  wchar_t wide[MAX_PATH];
  if (MultiByteToWideChar(CP_ACP, 0, file.c_str(), -1, wide, MAX_PATH) == 0) {
    error = "the name is not a path here";
    return false;
  }
  const HMODULE module = LoadLibraryW(wide);
  if (module == nullptr) {
    error = "error " + std::to_string(GetLastError());
    return false;
  }
  handle = module;
  missingNames =
      resolveExports([module](const char* name) { return GetProcAddress(module, name); }, resolved);
#else
  // RTLD_NOW resolves the library's undefined symbols at open, so unresolvable ones fail here
  // rather than at a later call; RTLD_LOCAL keeps its symbols out of the global namespace.
  handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    error = why != nullptr ? why : "dlopen failed";
    return false;
  }
  missingNames = resolveExports([this](const char* name) { return dlsym(handle, name); }, resolved);
#endif
  return missingNames.empty();
}

bool PluginLibrary::unload() {
  if (handle == nullptr) return true;
  // The handle is cleared and the table emptied before the close, so isOpen is false and no
  // pointer into the library remains even when the close fails.
  void* const closing = std::exchange(handle, nullptr);
  resolved = {};
#ifdef _WIN32
  return FreeLibrary(static_cast<HMODULE>(closing)) != 0;
#else
  return dlclose(closing) == 0;
#endif
}
