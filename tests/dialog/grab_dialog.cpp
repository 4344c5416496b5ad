// Draws the settings dialog as built, with the values of the settings file in the working
// directory, into an image file; or turns another image (the Windows dialog's BMP) into PNG.
//   duckvolt_dialog_grab FILE.png
//   duckvolt_dialog_grab --convert IMAGE FILE.png

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <cstring>

#include "config/config_dialog.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc == 4 && std::strcmp(argv[1], "--convert") == 0) {
    const QImage image(QString::fromLocal8Bit(argv[2]));
    if (image.isNull() || !image.save(QString::fromLocal8Bit(argv[3]))) {
      qCritical("cannot turn %s into %s", argv[2], argv[3]);
      return 1;
    }
    return 0;
  }
  if (argc != 2) {
    qCritical("usage: %s FILE.png | --convert IMAGE FILE.png", argv[0]);
    return 2;
  }
  Config dialog;
  dialog.show();
  QApplication::processEvents();
  if (!dialog.grab().save(QString::fromLocal8Bit(argv[1]))) {
    qCritical("cannot write %s", argv[1]);
    return 1;
  }
  return 0;
}
