#pragma once
// What the tests read of the chat commands' state, and nothing else does.

#include <cstddef>

// The text of return-code slot `index` (below moveReturnCodeSlotCount).
const char* moveReturnCodeSlot(std::size_t index);
