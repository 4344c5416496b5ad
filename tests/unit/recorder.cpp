// bench/CMakeLists.txt still compiles the recorder by this path; the recorder itself is
// tests/support/recorder.cpp (target duckvolt_recorder). Goes when bench/ links that target.
#include "../support/recorder.cpp"
