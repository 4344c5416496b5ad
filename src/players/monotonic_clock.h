#pragma once
// A clock that only moves forward, on Linux: microseconds for deadlines, nanoseconds for
// measuring.

#include <time.h>

#include <cstdint>

inline std::uint64_t monotonicNsec() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000 +
         static_cast<std::uint64_t>(now.tv_nsec);
}

inline std::uint64_t monotonicUsec() { return monotonicNsec() / 1000; }
