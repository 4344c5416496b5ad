#pragma once
#include <cstddef>

#include "plugin/host_functions.h"

constexpr const char* commandKeyword = "duckvolt";

// The text typed after "/duckvolt" on a connection: 0 when it named a sub-command, 1 when not.
int processCommand(ConnectionId connection, const char* command);

// Start-up empties the five return-code slots of the join sub-command.
void clearMoveReturnCodeSlots();

// A slot is free while its text is empty; join fills one for each move request it makes and
// empties it again when the host refuses the request.
constexpr std::size_t moveReturnCodeSlotCount = 5;
constexpr std::size_t moveReturnCodeSlotSize = 128;
// The text of slot `index` (below moveReturnCodeSlotCount), for reading.
const char* moveReturnCodeSlot(std::size_t index);
