/*
 * Keeps the instances that are players' and matches streams to owners. An owner without a sandbox
 * goes by the stream's process lineage. A sandboxed owner goes by the instances its PID plays in.
 * Call setSandboxedPlayers before belongsTo.
 */
#include "players/stream_owners.h"

#include <algorithm>

namespace {
std::vector<std::string> sandboxedPlayers;

template <typename List, typename Item>
bool has(const List& list, const Item& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}
}  // namespace

void setSandboxedPlayers(const std::vector<std::string>& instances) {
  // Copies only when the list differs.
  if (instances != sandboxedPlayers) sandboxedPlayers = instances;
}

bool belongsTo(const StreamOrigin& stream, const StreamOwner& owner) {
  // A stream the server marks sandboxed is never an unsandboxed owner's, even when its lineage
  // holds the owner's process.
  if (owner.sandbox.empty()) return !stream.sandboxed && has(stream.lineage, owner.process);
  return has(stream.sandboxes, owner.sandbox) &&
         std::all_of(stream.sandboxes.begin(), stream.sandboxes.end(),
                     [](const std::string& instance) { return has(sandboxedPlayers, instance); });
}
