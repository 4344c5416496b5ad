#pragma once
// The settings dialog of the Windows builds: the Qt dialog's content and behaviour, made of
// user32 and comctl32 controls. The control IDs carry the Qt form's object names, so that a
// check finds each control the way the Qt tests find widgets by name. OK and Cancel are
// IDOK and IDCANCEL.

namespace native_dialog {

enum ControlId : int {
  label = 1001,
  spinBox,           // an edit field ...
  spinBoxArrows,     // ... and its up-down control: together the spin box
  horizontalSlider,  // a trackbar
  label_2,
  spinBox_2,
  spinBoxArrows_2,
  horizontalSlider_2,
};

}  // namespace native_dialog
