/*
 * Reads resident pages, statm's second field, scaled by page size into kilobytes; 0 when
 * unreadable.
 */
#include "resident_memory.h"

#include <unistd.h>

#include <fstream>

long residentKilobytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}
