#include "bus_faults.h"

#include <dlfcn.h>
#include <systemd/sd-bus.h>

#include <cstdint>

#include "players/monotonic_clock.h"
#include "players/mpris_protocol.h"

namespace {
// Far beyond any wait of the plugin's own (its start-up waits a second at most).
constexpr std::uint64_t floodLimitUsec = 30ULL * 1000 * 1000;

bool flooding;
std::uint64_t floodEndsUsec;
std::string refusedMethod;

// libsystemd's own function of that name, next after the host in the lookup order.
template <typename Function>
Function* following(const char* name) {
  return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

const void* objectOf(const void* address) {
  Dl_info info{};
  return dladdr(address, &info) != 0 ? info.dli_fbase : nullptr;
}

// Whether the call came from the plugin: not from the host, whose view of the players has a
// bus connection of its own, nor from within libsystemd, whose calls on the host's behalf come
// here too.
bool fromThePlugin(const void* caller, const void* libsystemdFunction) {
  const void* object = objectOf(caller);
  return object != objectOf(reinterpret_cast<const void*>(&setBusFlood)) &&
         object != objectOf(libsystemdFunction);
}
}  // namespace

void setBusFlood(bool on) {
  flooding = on;
  floodEndsUsec = monotonicUsec() + floodLimitUsec;
}

void setRefusedBusMethod(const std::string& method) { refusedMethod = method; }

extern "C" __attribute__((visibility("default"))) int sd_bus_process(sd_bus* bus,
                                                                     sd_bus_message** message) {
  static auto* const real = following<int(sd_bus*, sd_bus_message**)>("sd_bus_process");
  if (flooding && monotonicUsec() < floodEndsUsec &&
      fromThePlugin(__builtin_return_address(0), reinterpret_cast<const void*>(real))) {
    if (message != nullptr) *message = nullptr;
    return 1;
  }
  return real(bus, message);
}

// A refused call goes out under a name the bus daemon does not know, which it answers with an
// error, in its turn among the other answers.
extern "C" __attribute__((visibility("default"))) int sd_bus_message_new_method_call(
    sd_bus* bus, sd_bus_message** message, const char* destination, const char* path,
    const char* interface, const char* member) {
  static auto* const real =
      following<int(sd_bus*, sd_bus_message**, const char*, const char*, const char*, const char*)>(
          "sd_bus_message_new_method_call");
  if (!refusedMethod.empty() && member != nullptr && refusedMethod == member &&
      destination != nullptr && std::string(destination) == busDaemonName &&
      fromThePlugin(__builtin_return_address(0), reinterpret_cast<const void*>(real))) {
    const std::string unknown = "Refused" + refusedMethod;
    return real(bus, message, destination, path, interface, unknown.c_str());
  }
  return real(bus, message, destination, path, interface, member);
}
