// The settings dialog and the configuration flow, driven through the real widgets. Nothing
// blocks on exec(): a zero-delay timer handles the open dialog and closes it.

#include "config/config_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <QWindow>
#include <QtTest>
#include <functional>
#include <memory>

#include "config/configure_flow.h"
#include "config/configure_flow_testing.h"
#include "ducking/talk_tracking.h"
#include "host_table/host_functions.h"
#include "settings/settings_file.h"
#include "ui_config/dialog_form.h"

namespace {
// What the host's log got: a save that fails is reported there.
QStringList hostLog;

HostStatus logMessage(const char* message, int severity, const char* channel,
                      ConnectionId connection) {
  hostLog << QStringLiteral("%1|%2|%3|%4")
                 .arg(severity)
                 .arg(QString::fromUtf8(channel))
                 .arg(connection)
                 .arg(QString::fromUtf8(message));
  return 0;
}

const QString settingsFile = QString::fromLatin1(settingsFileName);
// What a save of the plugin's used to write first, and another client's save may still.
const QString temporaryFile = settingsFile + QStringLiteral(".tmp");
const QByteArray directoryInItsPlace = "<directory>";

void writeFile(const QString& name, const QByteArray& content) {
  QFile file(name);
  QVERIFY(file.open(QIODevice::WriteOnly));
  QCOMPARE(file.write(content), qint64(content.size()));
}

// Everything beside the settings file named like it: a save's temporary file has such a name.
QStringList besideTheFile() {
  return QDir().entryList({settingsFile + QStringLiteral(".*")},
                          QDir::AllEntries | QDir::Hidden | QDir::System, QDir::Name);
}

// A settings file is a few bytes; reading no more keeps a device in its place from hanging us.
QByteArray settingsFileContent() {
  QFile file(settingsFile);
  if (!file.open(QIODevice::ReadOnly)) return "<unreadable>";
  return file.read(64);
}

template <typename Widget>
Widget* child(QWidget& dialog, const char* name) {
  auto* widget = dialog.findChild<Widget*>(QString::fromLatin1(name));
  if (widget == nullptr) qFatal("the dialog has no %s", name);
  return widget;
}

QPushButton* button(QWidget& dialog, QDialogButtonBox::StandardButton which) {
  return child<QDialogButtonBox>(dialog, "buttonBox")->button(which);
}

struct Shown {
  int lowerSpin, lowerSlider, raiseSpin, raiseSlider;
};

Shown shownValues(QWidget& dialog) {
  return {child<QSpinBox>(dialog, "spinBox")->value(),
          child<QSlider>(dialog, "horizontalSlider")->value(),
          child<QSpinBox>(dialog, "spinBox_2")->value(),
          child<QSlider>(dialog, "horizontalSlider_2")->value()};
}

void expectShown(QWidget& dialog, int lower, int raise) {
  const Shown shown = shownValues(dialog);
  QCOMPARE(shown.lowerSpin, lower);
  QCOMPARE(shown.lowerSlider, lower);
  QCOMPARE(shown.raiseSpin, raise);
  QCOMPARE(shown.raiseSlider, raise);
}

// As a user would: drag the lower slider, type into the raise spin box.
void enterValues(QWidget& dialog, int lower, int raise) {
  child<QSlider>(dialog, "horizontalSlider")->setValue(lower);
  auto* raiseBox = child<QSpinBox>(dialog, "spinBox_2");
  raiseBox->selectAll();
  QTest::keyClicks(raiseBox, QString::number(raise));
}

void closeBy(const QString& how, QDialog& dialog) {
  if (how == QLatin1String("ok")) {
    button(dialog, QDialogButtonBox::Ok)->click();
  } else if (how == QLatin1String("cancel")) {
    button(dialog, QDialogButtonBox::Cancel)->click();
  } else if (how == QLatin1String("escape")) {
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus != nullptr ? focus : &dialog, Qt::Key_Escape);
  } else if (how == QLatin1String("window")) {
    // The window system's close request, as from the title bar.
    dialog.windowHandle()->close();
  } else {
    QFAIL("unknown way of closing");
  }
}

enum class Drive { Closes, EndsTheRunOtherwise };

// Runs the configuration flow as the host does. `drive` gets the open dialog and closes it;
// should it leave the dialog open, the dialog is ended without accept or reject so that
// exec() returns.
void runFlow(const std::function<void(QDialog&)>& drive, Drive kind = Drive::Closes) {
  bool driven = false;
  bool leftOpen = false;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) qFatal("no modal dialog is open");
    driven = true;
    drive(*dialog);
    if (kind == Drive::Closes && dialog->isVisible()) {
      leftOpen = true;
      dialog->done(QDialog::Rejected);
    }
  });
  runConfigureDialog();
  QVERIFY(driven);
  QVERIFY2(!leftOpen, "the dialog stayed open");
}

// A dialog that reads `lower` and `raise` from the file, so that a later one falls back on them.
void primeDialogReading(int lower, int raise) {
  writeFile(settingsFile, QByteArray::number(lower) + '\n' + QByteArray::number(raise) + '\n');
  { Config reading; }
  QVERIFY(QFile::remove(settingsFile));
}

// Answers only the texts asked for in the "Dialog" context without disambiguation.
class MarkingTranslator : public QTranslator {
 public:
  QString translate(const char* context, const char* sourceText, const char* disambiguation,
                    int) const override {
    if (qstrcmp(context, "Dialog") != 0 || disambiguation != nullptr) return QString();
    return QStringLiteral("<%1>").arg(QString::fromUtf8(sourceText));
  }
  bool isEmpty() const override { return false; }
};
}  // namespace

class ConfigDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void firstDialogWithoutFileShowsZeroAndFull();
  void pairsFollowEachOther_data();
  void pairsFollowEachOther();
  void initialValuesComeFromTheFile_data();
  void initialValuesComeFromTheFile();
  void everyCloseAppliesAndSavesTheSliders_data();
  void everyCloseAppliesAndSavesTheSliders();
  void raiseZeroIsSavedAndLiveButTheNextDialogShowsFull();
  void quitWhileOpenAppliesAndSavesNothing();
  void leftoverTemporaryFileNeverDamagesTheSettings();
  void whatStandsAtTheOldTemporaryNameIsLeftAlone_data();
  void whatStandsAtTheOldTemporaryNameIsLeftAlone();
  void formShowsTheSharedTextsAndSize();
  void textsAreTranslatedInTheDialogContext();

 private:
  std::unique_ptr<QTemporaryDir> workDir;
  QString previousDir;
};

void ConfigDialogTest::init() {
  previousDir = QDir::currentPath();
  workDir = std::make_unique<QTemporaryDir>();
  QVERIFY(workDir->isValid());
  QVERIFY(QDir::setCurrent(workDir->path()));
  setLivePercents(1, 2);
  forgetDialogPercents();
  HostFunctions host{};
  host.logMessage = logMessage;
  copyHostFunctions(host);
  hostLog.clear();
}

void ConfigDialogTest::cleanup() {
  QDir::setCurrent(previousDir);
  workDir.reset();
  QVERIFY2(QApplication::topLevelWidgets().isEmpty(), "a window outlived its test");
}

void ConfigDialogTest::firstDialogWithoutFileShowsZeroAndFull() {
  Config dialog;
  expectShown(dialog, 0, 100);
}

void ConfigDialogTest::pairsFollowEachOther_data() {
  QTest::addColumn<QString>("spinBox");
  QTest::addColumn<QString>("slider");
  QTest::addColumn<QString>("otherSpinBox");
  QTest::newRow("lower") << "spinBox"
                         << "horizontalSlider"
                         << "spinBox_2";
  QTest::newRow("raise") << "spinBox_2"
                         << "horizontalSlider_2"
                         << "spinBox";
}

void ConfigDialogTest::pairsFollowEachOther() {
  QFETCH(QString, spinBox);
  QFETCH(QString, slider);
  QFETCH(QString, otherSpinBox);
  primeDialogReading(50, 50);
  Config dialog;
  auto* box = dialog.findChild<QSpinBox*>(spinBox);
  auto* bar = dialog.findChild<QSlider*>(slider);
  auto* other = dialog.findChild<QSpinBox*>(otherSpinBox);
  QVERIFY(box && bar && other);

  bar->setValue(40);
  QCOMPARE(box->value(), 40);
  box->setValue(60);
  QCOMPARE(bar->value(), 60);
  QTest::keyClick(bar, Qt::Key_Right);
  QCOMPARE(box->value(), 61);
  QCOMPARE(other->value(), 50);
}

void ConfigDialogTest::initialValuesComeFromTheFile_data() {
  QTest::addColumn<QByteArray>("file");
  QTest::addColumn<int>("lower");
  QTest::addColumn<int>("raise");
  QTest::addColumn<QByteArray>("saved");

  // An earlier dialog read 30 and 80: a value the file cannot give shows that reading.
  QTest::newRow("two values") << QByteArray("45\n70\n") << 45 << 70 << QByteArray("45\n70\n");
  QTest::newRow("above range") << QByteArray("150\n150\n") << 100 << 100
                               << QByteArray("100\n100\n");
  QTest::newRow("negative") << QByteArray("-5\n-20\n") << 0 << 0 << QByteArray("0\n0\n");
  QTest::newRow("raise 0 means full")
      << QByteArray("45\n0\n") << 45 << 100 << QByteArray("45\n100\n");
  QTest::newRow("only lower") << QByteArray("45\n") << 45 << 80 << QByteArray("45\n80\n");
  QTest::newRow("bad first value")
      << QByteArray("loud\n70\n") << 30 << 80 << QByteArray("30\n80\n");
  QTest::newRow("missing") << QByteArray() << 30 << 80 << QByteArray("30\n80\n");
  QTest::newRow("directory in its place") << directoryInItsPlace << 30 << 80 << directoryInItsPlace;
}

void ConfigDialogTest::initialValuesComeFromTheFile() {
  QFETCH(QByteArray, file);
  QFETCH(int, lower);
  QFETCH(int, raise);
  QFETCH(QByteArray, saved);
  primeDialogReading(30, 80);
  if (file == directoryInItsPlace) {
    QVERIFY(QDir().mkdir(settingsFile));
  } else if (!file.isNull()) {
    writeFile(settingsFile, file);
  }

  runFlow([&](QDialog& dialog) {
    expectShown(dialog, lower, raise);
    closeBy(QStringLiteral("ok"), dialog);
  });

  QCOMPARE(lowerPercent(), lower);
  QCOMPARE(raisePercent(), raise);
  if (saved == directoryInItsPlace) {
    QVERIFY(QFileInfo(settingsFile).isDir());
    QCOMPARE(hostLog,
             QStringList{QStringLiteral("1|Plugin|0|Could not save duckvolt.cfg: Is a directory")});
  } else {
    QCOMPARE(settingsFileContent(), saved);
    QCOMPARE(hostLog, QStringList());
  }
  QCOMPARE(besideTheFile(), QStringList());
}

void ConfigDialogTest::everyCloseAppliesAndSavesTheSliders_data() {
  QTest::addColumn<QString>("how");
  QTest::addColumn<int>("lower");
  QTest::addColumn<int>("raise");
  QTest::newRow("ok") << "ok" << 45 << 70;
  QTest::newRow("cancel") << "cancel" << 45 << 70;
  QTest::newRow("escape") << "escape" << 45 << 70;
  QTest::newRow("window close") << "window" << 45 << 70;
  QTest::newRow("lower above raise") << "ok" << 90 << 20;
}

void ConfigDialogTest::everyCloseAppliesAndSavesTheSliders() {
  QFETCH(QString, how);
  QFETCH(int, lower);
  QFETCH(int, raise);
  writeFile(settingsFile, "30\n80\n");

  runFlow([&](QDialog& dialog) {
    enterValues(dialog, lower, raise);
    expectShown(dialog, lower, raise);
    // Nothing outside the dialog changes while it is open.
    QCOMPARE(lowerPercent(), 1);
    QCOMPARE(raisePercent(), 2);
    QCOMPARE(settingsFileContent(), QByteArray("30\n80\n"));
    closeBy(how, dialog);
  });

  QCOMPARE(lowerPercent(), lower);
  QCOMPARE(raisePercent(), raise);
  QCOMPARE(settingsFileContent(),
           QByteArray::number(lower) + '\n' + QByteArray::number(raise) + '\n');
  QCOMPARE(besideTheFile(), QStringList());
}

void ConfigDialogTest::raiseZeroIsSavedAndLiveButTheNextDialogShowsFull() {
  writeFile(settingsFile, "30\n80\n");
  runFlow([](QDialog& dialog) {
    child<QSlider>(dialog, "horizontalSlider_2")->setValue(0);
    closeBy(QStringLiteral("ok"), dialog);
  });
  QCOMPARE(raisePercent(), 0);
  QCOMPARE(settingsFileContent(), QByteArray("30\n0\n"));

  runFlow([](QDialog& dialog) {
    expectShown(dialog, 30, 100);
    closeBy(QStringLiteral("cancel"), dialog);
  });
}

void ConfigDialogTest::quitWhileOpenAppliesAndSavesNothing() {
  writeFile(settingsFile, "30\n80\n");
  bool flowReturned = false;
  // The host's own event loop runs the flow; the application is told to quit meanwhile.
  QTimer::singleShot(0, [&] {
    runFlow(
        [](QDialog& dialog) {
          enterValues(dialog, 45, 70);
          QCoreApplication::quit();
        },
        Drive::EndsTheRunOtherwise);
    flowReturned = true;
  });
  QCoreApplication::exec();

  QVERIFY(flowReturned);
  QCOMPARE(lowerPercent(), 1);
  QCOMPARE(raisePercent(), 2);
  QCOMPARE(settingsFileContent(), QByteArray("30\n80\n"));
  QCOMPARE(besideTheFile(), QStringList());
}

// A save cut short between writing and renaming leaves its temporary file behind; so does,
// for a moment, another client's save in the same folder. Neither is touched.
void ConfigDialogTest::leftoverTemporaryFileNeverDamagesTheSettings() {
  writeFile(settingsFile, "30\n80\n");
  writeFile(temporaryFile, "9");

  runFlow([](QDialog& dialog) {
    expectShown(dialog, 30, 80);
    enterValues(dialog, 45, 70);
    closeBy(QStringLiteral("ok"), dialog);
  });

  QCOMPARE(settingsFileContent(), QByteArray("45\n70\n"));
  QCOMPARE(besideTheFile(), QStringList{temporaryFile});
  QFile leftover(temporaryFile);
  QVERIFY(leftover.open(QIODevice::ReadOnly));
  QCOMPARE(leftover.readAll(), QByteArray("9"));
}

void ConfigDialogTest::whatStandsAtTheOldTemporaryNameIsLeftAlone_data() {
  QTest::addColumn<QString>("obstacle");
  QTest::newRow("directory where the temporary file goes") << "directory";
  QTest::newRow("link where the temporary file goes") << "link";
}

// A save's temporary file has a name of its own: what stands at the fixed name of old is not
// in its way, and is left alone.
void ConfigDialogTest::whatStandsAtTheOldTemporaryNameIsLeftAlone() {
  QFETCH(QString, obstacle);
  writeFile(settingsFile, "30\n80\n");
  if (obstacle == QLatin1String("directory"))
    QVERIFY(QDir().mkdir(temporaryFile));
  else
    QVERIFY(QFile::link(QStringLiteral("elsewhere"), temporaryFile));

  runFlow([](QDialog& dialog) {
    enterValues(dialog, 45, 70);
    closeBy(QStringLiteral("ok"), dialog);
  });

  QCOMPARE(lowerPercent(), 45);
  QCOMPARE(raisePercent(), 70);
  QCOMPARE(settingsFileContent(), QByteArray("45\n70\n"));
  QCOMPARE(hostLog, QStringList());
  if (obstacle == QLatin1String("directory"))
    QVERIFY(QFileInfo(temporaryFile).isDir());
  else
    QVERIFY(QFileInfo(temporaryFile).isSymLink() &&
            !QFileInfo::exists(QStringLiteral("elsewhere")));
}

// The Qt form keeps its texts literal for the translation tools; they must be the ones the
// native dialog shows too.
void ConfigDialogTest::formShowsTheSharedTextsAndSize() {
  Config dialog;
  QCOMPARE(dialog.windowTitle(), QString::fromLatin1(dialogTitle));
  QCOMPARE(child<QLabel>(dialog, "label")->text(), QString::fromLatin1(lowerLabelText));
  QCOMPARE(child<QLabel>(dialog, "label_2")->text(), QString::fromLatin1(raiseLabelText));
  QCOMPARE(dialog.size(), QSize(dialogWidth, dialogHeight));
  QVERIFY(dialog.parentWidget() == nullptr);
}

void ConfigDialogTest::textsAreTranslatedInTheDialogContext() {
  MarkingTranslator translator;
  QCoreApplication::installTranslator(&translator);
  Config dialog;
  QCoreApplication::removeTranslator(&translator);
  const auto marked = [](const char* text) {
    return QStringLiteral("<%1>").arg(QString::fromLatin1(text));
  };
  QCOMPARE(dialog.windowTitle(), marked(dialogTitle));
  QCOMPARE(child<QLabel>(dialog, "label")->text(), marked(lowerLabelText));
  QCOMPARE(child<QLabel>(dialog, "label_2")->text(), marked(raiseLabelText));
}

QTEST_MAIN(ConfigDialogTest)
#include "config_dialog_test.moc"
