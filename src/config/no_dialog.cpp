#include "config/configure_flow.h"

// Built without a dialog: opening the settings changes nothing.
std::optional<DialogPercents> runDialogView() { return std::nullopt; }
