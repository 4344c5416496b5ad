#pragma once
// Flatpak sandboxes as the host sees them. A sandboxed player's bus name belongs to its bus
// proxy, whose root carries the app's /.flatpak-info, and its streams carry the PID of the
// playing process inside the sandbox's own PID namespace. Flatpak keeps each running
// instance in $XDG_RUNTIME_DIR/.flatpak/INSTANCE/ (info, and bwrapinfo.json naming the
// sandbox's first process); /proc/PID/status's NSpid line gives a process's PID in each
// namespace, innermost last. Anything unreadable or malformed is no sandbox.

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct SandboxId {
  std::string app;       // [Application] name=
  std::string instance;  // [Instance] instance-id=
};

// The app and instance a .flatpak-info names, if it names both.
std::optional<SandboxId> parseFlatpakInfo(std::string_view text);
// The "child-pid" of a bwrapinfo.json.
std::optional<pid_t> parseBwrapChildPid(std::string_view text);
// The PID in the innermost namespace, from the text of /proc/PID/status.
std::optional<pid_t> parseInnermostPid(std::string_view status);

// The sandbox whose /.flatpak-info is the process's root's: a sandboxed app's bus proxy.
std::optional<SandboxId> sandboxOfProcess(pid_t process);

struct SandboxInstance {
  SandboxId id;
  std::map<pid_t, pid_t> hostProcessOf;  // by the PID inside the sandbox
};
// Every running instance with its processes: only the sandboxes' own processes are read.
std::vector<SandboxInstance> runningSandboxes();
// The running instances (of the app and the instance given, where known) that have a process
// of PID `inside` in their own PID namespace.
std::vector<std::string> instancesWithProcess(const std::vector<SandboxInstance>& running,
                                              pid_t inside, std::string_view app,
                                              std::string_view instance);
