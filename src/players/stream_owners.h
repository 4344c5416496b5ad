#pragma once
// Which playing streams are a player's. A stream names its process (or its client does); a
// player's streams are those of its process and its descendants. A sandboxed (Flatpak) player's
// streams carry the PID of the playing process inside its sandbox instead: they are its when
// the PID is one of its instance's processes, unless the same PID also plays in an instance
// that is no player's (nothing on a PulseAudio stream tells the two apart).

#include <sys/types.h>

#include <string>
#include <vector>

// Whose streams: a player's process, or, for a player in a sandbox, its bus proxy's process and
// the sandbox instance.
struct StreamOwner {
  pid_t process = 0;
  std::string sandbox;  // the instance; empty when not sandboxed
};

// What a stream tells of where it comes from.
struct StreamOrigin {
  // The playing process, then its parent, and so on up to the first process.
  std::vector<pid_t> lineage;
  // The sandbox instances in which its process's PID plays, and whether the server says the
  // stream is sandboxed.
  std::vector<std::string> sandboxes;
  bool sandboxed = false;
};

// The sandbox instances of every player, for the rule above.
void setSandboxedPlayers(const std::vector<std::string>& instances);
bool belongsTo(const StreamOrigin& stream, const StreamOwner& owner);
