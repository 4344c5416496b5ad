// What a talk report adds when it learns a new stream while sandboxes run: the plugin reads
// the running sandboxes' own processes (their instances under $XDG_RUNTIME_DIR/.flatpak and
// each process's PID inside), never every process of the machine. Timed here alone, with the
// sandboxes and the machine's processes bench/run.sh leaves running.
//   duckvolt_sandbox_bench LOOKUPS

#include <dirent.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "loaded_plugin.h"
#include "players/sandboxes.h"

namespace {
std::size_t processesOnTheMachine() {
  std::size_t count = 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  while (const dirent* entry = readdir(proc))
    if (std::isdigit(static_cast<unsigned char>(entry->d_name[0])) != 0) ++count;
  closedir(proc);
  return count;
}
}  // namespace

int main(int argc, char** argv) {
  const long lookups = argc > 1 ? std::atol(argv[1]) : 0;
  if (lookups <= 0) {
    std::fprintf(stderr, "usage: duckvolt_sandbox_bench LOOKUPS\n");
    return 2;
  }
  std::vector<std::int64_t> samples(static_cast<std::size_t>(lookups));
  std::size_t sandboxes = 0;
  std::size_t sandboxedProcesses = 0;
  for (std::int64_t& sample : samples) {
    const std::int64_t start = monotonicNanoseconds();
    const std::vector<SandboxInstance> running = runningSandboxes();
    sample = monotonicNanoseconds() - start;
    sandboxes = running.size();
    sandboxedProcesses = 0;
    for (const SandboxInstance& instance : running)
      sandboxedProcesses += instance.hostProcessOf.size();
  }
  if (sandboxes == 0) {
    std::fprintf(stderr, "duckvolt_sandbox_bench: no sandbox runs\n");
    return 1;
  }
  printFigure("sandbox_lookup", samples);
  std::printf("sandboxes %zu\nsandboxed_processes %zu\nprocesses %zu\n", sandboxes,
              sandboxedProcesses, processesOnTheMachine());
  return 0;
}
