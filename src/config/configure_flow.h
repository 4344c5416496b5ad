#pragma once
#include <cstdint>
#include <optional>

// The two percentages as a settings dialog shows them and as it leaves them when it closes.
struct DialogPercents {
  std::int32_t lower;
  std::int32_t raise;
};

// What a new dialog shows: the settings file read into the dialog's own pair, with the
// default for a raise of 0. A value the file cannot give keeps what the previous dialog read.
// The live percentages are not touched.
DialogPercents readDialogPercents();

// Runs the modal settings dialog; when it closes, its values become the live percentages
// and are saved to the settings file.
void runConfigureDialog();

// The dialog itself, one per build: the Qt dialog, the native Windows one, or none. Shows
// readDialogPercents() and returns both sliders' values as captured when the user closed it
// (OK, Cancel, Escape or the window's close), or nothing when the run ended any other way.
std::optional<DialogPercents> runDialogView();
