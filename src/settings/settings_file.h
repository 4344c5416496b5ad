#pragma once
#include <cstdint>
#include <istream>

// Reads the two percentages of duckvolt.cfg from a stream: lower, then raise, each by
// formatted integer extraction. A value that cannot be extracted keeps what it held, and
// once one has failed the next fails too.
void readPercents(std::istream& in, std::int32_t& lower, std::int32_t& raise);

constexpr char settingsFileName[] = "duckvolt.cfg";  // in the working directory

// The file into the pair given, with the default for a raise of 0: what start-up makes live and
// what a new settings dialog shows. A value the file cannot give keeps what the pair held.
void loadSettings(std::int32_t& lower, std::int32_t& raise);
// After the settings dialog: the pair into the file, replaced whole. A save that fails is
// reported once, as an error in the host's log.
void saveSettings(std::int32_t lower, std::int32_t raise);
