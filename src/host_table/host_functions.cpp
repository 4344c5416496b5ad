/*
 * Holds the plugin's one copy of the host table: copyHostFunctions overwrites it and hostFunctions
 * hands out a reference to it.
 */
#include "host_table/host_functions.h"

namespace {
HostFunctions hostTable;
}  // namespace

void copyHostFunctions(const HostFunctions& table) { hostTable = table; }

const HostFunctions& hostFunctions() { return hostTable; }
