#pragma once
// Microseconds of a clock that only moves forward: for deadlines and for measuring, on Linux.

#include <time.h>

#include <cstdint>

inline std::uint64_t monotonicUsec() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000 +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000;
}
