#pragma once
#include <cstddef>

#include "host_table/host_functions.h"

constexpr const char* commandKeyword = "duckvolt";

// The text typed after "/duckvolt" on a connection: 0 when it named a sub-command, 1 when not.
// pluginId is the ID the host registered, or null before it did: the command sub-command
// sends under it.
int processCommand(ConnectionId connection, const char* command, const char* pluginId);

// Start-up empties the five return-code slots of the join sub-command.
void clearMoveReturnCodeSlots();

// A slot is free while its text is empty; join fills one for each move request it makes and
// empties it again when the host refuses the request.
constexpr std::size_t moveReturnCodeSlotCount = 5;
constexpr std::size_t moveReturnCodeSlotSize = 128;
