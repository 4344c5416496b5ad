#pragma once
// Start-up, shut-down and the plugin ID: it owns the heap copy of the ID the host assigned,
// freed when a new ID replaces it and at shut-down.
//
// Order: the host table is copied first (copyHostFunctions), since every other function may
// call the host. Then startPlugin, then the others as the host asks, then shutdownPlugin. A
// shut-down without a start-up and a second start-up (real clients do both) are safe.

// Logs the versions and paths, reads the settings, prepares the window services.
int startPlugin();
// Turns the player up while somebody talks, stops the window services, drops the plugin ID.
void shutdownPlugin();
void registerPluginId(const char* id);
int offerConfigure();
// Runs the settings dialog; returns when it closes.
void configurePlugin();

// The heap copy of the ID the host assigned, or null before one arrived (or when the copy
// could not be made).
const char* registeredPluginId();
