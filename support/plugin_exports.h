#pragma once
// The functions a plugin library exports, as the loading program sees them: one pointer for
// each entry of the export list. PluginLibrary (plugin_library.h) fills them.

#include <string>
#include <vector>

#include "plugin/export_list.h"

struct PluginExports {
// NOLINTNEXTLINE(bugprone-macro-parentheses): a type and a parameter list
#define DUCKVOLT_EXPORT_POINTER(name, result, parameters) result(*name) parameters;
  DUCKVOLT_EXPORT_LIST(DUCKVOLT_EXPORT_POINTER)
#undef DUCKVOLT_EXPORT_POINTER
};
