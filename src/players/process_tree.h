#pragma once
// Which process started which, as Linux tells it in /proc: a player's sound may come from a
// child process of the one that serves its MPRIS name.

#include <sys/types.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

// The parent of a process, or 0 when it has gone: the field after the last ')' of
// /proc/PID/stat (the command name in brackets may hold anything, closing brackets included).
inline pid_t parentProcess(pid_t process) {
  std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  const std::size_t nameEnd = line.rfind(')');
  if (nameEnd == std::string::npos) return 0;
  char state = 0;
  long parent = 0;
  if (std::sscanf(line.c_str() + nameEnd + 1, " %c %ld", &state, &parent) != 2) return 0;
  return parent > 0 && parent <= INT_MAX ? static_cast<pid_t>(parent) : 0;
}

// The process, then its parent, and so on up to the first process (at most `depth` of them).
inline std::vector<pid_t> processLineage(pid_t process, std::size_t depth = 64) {
  std::vector<pid_t> lineage;
  for (pid_t p = process; p > 0 && lineage.size() < depth; p = parentProcess(p)) {
    if (std::find(lineage.begin(), lineage.end(), p) != lineage.end()) break;
    lineage.push_back(p);
  }
  return lineage;
}
