#include "config/configure_flow.h"

#include "config/configure_flow_testing.h"
#include "ducking/talk_tracking.h"
#include "settings/settings_file.h"

namespace {
// What the last dialog read; a value the file cannot give keeps what it held.
std::int32_t dialogLowerPercent;
std::int32_t dialogRaisePercent;
}  // namespace

DialogPercents readDialogPercents() {
  loadSettings(dialogLowerPercent, dialogRaisePercent);
  return {dialogLowerPercent, dialogRaisePercent};
}

void forgetDialogPercents() {
  dialogLowerPercent = 0;
  dialogRaisePercent = 0;
}

void runConfigureDialog() {
  const std::optional<DialogPercents> closed = runDialogView();
  // A run ended from outside (the application quitting) closed nothing: keep what is live.
  if (!closed) return;
  setLivePercents(closed->lower, closed->raise);
  saveSettings(closed->lower, closed->raise);
}
