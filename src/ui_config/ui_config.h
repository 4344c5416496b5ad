// The settings dialog's form, in the shape the user-interface compiler gives, kept as source
// so that it builds against Qt 4.7 and Qt 5 alike. setupUi also takes the two initial values.
// The texts stay literal for the translation tools; a test holds them to dialog_form.h.
#ifndef UI_CONFIG_H
#define UI_CONFIG_H

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QMetaObject>
#include <QSlider>
#include <QSpinBox>
#include <QString>
#include <QVBoxLayout>

#include "ui_config/dialog_form.h"

// Places Ui_Dialog inside Qt's namespace when Qt is built with one; the namespace is closed at the
// end of the file.
QT_BEGIN_NAMESPACE

class Ui_Dialog {
 public:
  // Every widget is created with the dialog as parent, and every layout ends up inside
  // verticalLayout, so the dialog owns and deletes them all; these pointers are valid only while
  // it lives.
  QVBoxLayout* verticalLayout;
  QGridLayout* gridLayout;
  QLabel* label;
  QSpinBox* spinBox;
  QSlider* horizontalSlider;
  QGridLayout* gridLayout_2;
  QLabel* label_2;
  QSpinBox* spinBox_2;
  QSlider* horizontalSlider_2;
  QDialogButtonBox* buttonBox;

  // Both the spin boxes and the sliders clamp lower and raise to 0..100, so a stored 150 shows as
  // 100 and a stored -5 as 0.
  void setupUi(QDialog* Dialog, int lower, int raise) {
    if (Dialog->objectName().isEmpty()) Dialog->setObjectName(QString::fromUtf8("Dialog"));
    Dialog->resize(dialogWidth, dialogHeight);
    verticalLayout = new QVBoxLayout(Dialog);
    verticalLayout->setObjectName(QString::fromUtf8("verticalLayout"));
    gridLayout = new QGridLayout();
    gridLayout->setObjectName(QString::fromUtf8("gridLayout"));
    label = new QLabel(Dialog);
    label->setObjectName(QString::fromUtf8("label"));

    gridLayout->addWidget(label, 0, 0, 1, 1);

    spinBox = new QSpinBox(Dialog);
    spinBox->setObjectName(QString::fromUtf8("spinBox"));
    spinBox->setMinimum(0);
    spinBox->setMaximum(100);
    // The maximum is raised before the value is set: with the default maximum of 99 still in
    // place, a stored 100 would show as 99.
    spinBox->setValue(lower);

    gridLayout->addWidget(spinBox, 0, 1, 1, 1);

    horizontalSlider = new QSlider(Dialog);
    horizontalSlider->setObjectName(QString::fromUtf8("horizontalSlider"));
    horizontalSlider->setMaximum(100);
    // The slider follows the same order, since its default range also stops at 99.
    horizontalSlider->setValue(lower);
    horizontalSlider->setOrientation(Qt::Horizontal);

    // Row 1, spanning both columns, puts the slider under the label and its spin box.
    gridLayout->addWidget(horizontalSlider, 1, 0, 1, 2);

    verticalLayout->addLayout(gridLayout);

    gridLayout_2 = new QGridLayout();
    gridLayout_2->setObjectName(QString::fromUtf8("gridLayout_2"));
    label_2 = new QLabel(Dialog);
    label_2->setObjectName(QString::fromUtf8("label_2"));

    gridLayout_2->addWidget(label_2, 0, 0, 1, 1);

    spinBox_2 = new QSpinBox(Dialog);
    spinBox_2->setObjectName(QString::fromUtf8("spinBox_2"));
    // The default minimum of 0 matches the one the first spin box sets explicitly.
    spinBox_2->setMaximum(100);
    spinBox_2->setValue(raise);

    gridLayout_2->addWidget(spinBox_2, 0, 1, 1, 1);

    horizontalSlider_2 = new QSlider(Dialog);
    horizontalSlider_2->setObjectName(QString::fromUtf8("horizontalSlider_2"));
    horizontalSlider_2->setMaximum(100);
    horizontalSlider_2->setValue(raise);
    horizontalSlider_2->setOrientation(Qt::Horizontal);

    gridLayout_2->addWidget(horizontalSlider_2, 1, 0, 1, 2);

    verticalLayout->addLayout(gridLayout_2);

    buttonBox = new QDialogButtonBox(Dialog);
    buttonBox->setObjectName(QString::fromUtf8("buttonBox"));
    buttonBox->setOrientation(Qt::Horizontal);
    buttonBox->setStandardButtons(QDialogButtonBox::Cancel | QDialogButtonBox::Ok);

    verticalLayout->addWidget(buttonBox);

    // Needs label and label_2 to exist already, since it sets their texts.
    retranslateUi(Dialog);
    QObject::connect(buttonBox, SIGNAL(accepted()), Dialog, SLOT(accept()));
    QObject::connect(buttonBox, SIGNAL(rejected()), Dialog, SLOT(reject()));
    // Each pair is linked both ways. setValue emits valueChanged only on a real change, so moving
    // the slider to 40 sets the spin box to 40; the spin box's echo back to the slider changes
    // nothing, and the round stops there.
    QObject::connect(horizontalSlider, SIGNAL(valueChanged(int)), spinBox, SLOT(setValue(int)));
    QObject::connect(spinBox, SIGNAL(valueChanged(int)), horizontalSlider, SLOT(setValue(int)));
    QObject::connect(horizontalSlider_2, SIGNAL(valueChanged(int)), spinBox_2, SLOT(setValue(int)));
    QObject::connect(spinBox_2, SIGNAL(valueChanged(int)), horizontalSlider_2, SLOT(setValue(int)));

    // Connects any slot of Dialog that is named after a child's object name and signal, which is
    // why each child gets a name.
    QMetaObject::connectSlotsByName(Dialog);
  }  // setupUi

  void retranslateUi(QDialog* Dialog) {
    Dialog->setWindowTitle(QCoreApplication::translate("Dialog", "Dialog", nullptr));
    label->setText(QCoreApplication::translate(
        "Dialog", "lower winamp volume to x% when somebody is speaking    ", nullptr));
    label_2->setText(QCoreApplication::translate(
        "Dialog", "raise winamp volume to x% when nobody is speaking         ", nullptr));
  }  // retranslateUi
};

namespace Ui {
// Lets callers write Ui::Dialog for the form class.
class Dialog : public Ui_Dialog {};
}  // namespace Ui

QT_END_NAMESPACE

#endif  // UI_CONFIG_H
