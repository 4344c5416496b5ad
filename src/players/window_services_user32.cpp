// The player's window on Windows is user32's own: FindWindowW and SendMessageTimeoutW reach the
// player directly, with nothing to prepare or to close.

#include "players/window_services.h"

void startWindowServices() noexcept {}
void stopWindowServices() noexcept {}
