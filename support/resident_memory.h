#pragma once
// How much of this process is in memory, for the checks that memory stays flat.

// The resident set of this process in kilobytes (Linux: /proc/self/statm).
long residentKilobytes();
