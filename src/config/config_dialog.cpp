#include "config/config_dialog.h"

#include "config/configure_flow.h"

Config::Config() : QDialog(nullptr) {
  const DialogPercents shown = readDialogPercents();
  setupUi(this, shown.lower, shown.raise);
}

Config::~Config() = default;

void Config::accept() {
  captureValues();
  QDialog::accept();
}

// Cancel, Escape and the window's close come here: they keep the values shown as well.
void Config::reject() {
  captureValues();
  QDialog::reject();
}

void Config::captureValues() {
  lowerValue = horizontalSlider->value();
  raiseValue = horizontalSlider_2->value();
  captured = true;
}

std::optional<DialogPercents> runDialogView() {
  Config dialog;
  dialog.exec();
  if (!dialog.valuesCaptured()) return std::nullopt;
  return DialogPercents{dialog.lowerValue, dialog.raiseValue};
}
