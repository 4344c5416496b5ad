#pragma once
// A plugin library loaded the way the voice client loads it: the file opened (dlopen, or
// LoadLibraryW on Windows) and every export resolved by its plain name. What follows (the API
// version, the table, init) is the caller's. The library is unloaded when this goes.

#include <string>
#include <vector>

#include "plugin_exports.h"

class PluginLibrary {
 public:
  PluginLibrary() = default;
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  // Opens FILE, as given (dlopen searches the library path for a name without a slash), and
  // resolves every export. False when the file does not open (openError() says why) or
  // lacks exports (missing() names them; the library stays open until unload).
  bool load(const std::string& file);
  // Closes the library; false when the system refuses. Nothing open is no failure.
  bool unload();

  bool isOpen() const { return handle != nullptr; }
  // Open, with every export.
  bool loaded() const { return isOpen() && missingNames.empty(); }
  const PluginExports& exports() const { return resolved; }
  const PluginExports* operator->() const { return &resolved; }
  const std::string& openError() const { return error; }
  const std::vector<std::string>& missing() const { return missingNames; }

 private:
  void* handle = nullptr;  // the HMODULE on Windows
  PluginExports resolved{};
  std::string error;
  std::vector<std::string> missingNames;
};
