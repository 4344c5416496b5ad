#pragma once
// Faults of the session bus as the loaded plugin meets them: the host exports its own
// sd_bus_process and sd_bus_message_new_method_call, which stand in front of libsystemd's. A
// fault acts on the plugin's own calls only, never on the host's view of the players.

#include <string>

// On: every read of the plugin's bus connection finds one more message, none of them an
// answer, as with a bus peer that never stops sending. It ends by itself after a while, so
// that a plugin that reads without end shows in the transcript instead of holding the session.
void setBusFlood(bool on);
// The plugin's calls of the bus daemon's METHOD are refused (answered with an error) from now
// on; an empty METHOD refuses none. Only the calls whose message the plugin makes itself
// (sd_bus_message_new_method_call), not those that libsystemd makes for it.
void setRefusedBusMethod(const std::string& method);
