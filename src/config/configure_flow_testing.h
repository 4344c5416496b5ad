#pragma once
// What the dialog tests reset of the configuration flow's state, and nothing else does.

// Forgets what earlier dialogs read, as in a library just loaded.
void forgetDialogPercents();
