#pragma once
// What the settings dialog shows, in both views (the Qt form and the native Windows dialog):
// its title, the two labels with their trailing blanks, and its size in pixels, which the
// native dialog takes as its least.

constexpr char dialogTitle[] = "Dialog";
constexpr char lowerLabelText[] = "lower winamp volume to x% when somebody is speaking    ";
constexpr char raiseLabelText[] = "raise winamp volume to x% when nobody is speaking         ";
constexpr int dialogWidth = 351;
constexpr int dialogHeight = 196;
