#pragma once

// Hamlib, loaded when a Hamlib controller is first used rather than with the
// program: most stations keep the built-in protocol, and loading Hamlib with
// all its backends costs start-up time and some megabytes of memory.
//
// The functions below have Hamlib's own names and signatures, in namespace
// hl. Call HamlibAvailable first: while Hamlib could not be loaded, the
// functions are not to be called.

#include <hamlib/rotator.h>

#include <mutex>
#include <string>

namespace virelo {

// Loads libhamlib (once); false, with the reason in `why`, when it cannot.
bool HamlibAvailable(std::string* why = nullptr);

// Where to load Hamlib from instead of the system's library: the library
// file, or a folder holding it under its usual name (HamlibSystemLibrary);
// empty for the system's own search. A library that did not load is tried
// again under the new name at the next use; one that loaded stays until the
// program ends.
//
// A file named is checked before it is loaded (platform/HamlibLibrary.cpp):
// it must be a regular, readable, whole library of this machine. Anything
// else (a copy cut short, a pipe, a device) is refused with the reason, as
// loading it could kill the program or block it for good.
enum class HamlibPathChange {
    None,       // the same path as before, already tried
    Now,        // used from the next call on (a new path, or one not tried yet)
    AtRestart,  // Hamlib is already loaded from the old path
};
HamlibPathChange SetHamlibLibraryPath(const std::string& path);

// The operator named the library anew (typed or chose it, even the same
// one): a library that did not load, or that is passed over after a crash
// while loading it, is tried again at the next use.
void RetryHamlibLibrary();

// The file that marks a load in progress (beside options.ini): written
// before the library is loaded, removed once the loader returns. One still
// there at the next start tells that the program died inside the loader;
// that library is then passed over, with the reason, until it is named anew
// (RetryHamlibLibrary) or its file changes. Empty (the default): no mark.
void SetHamlibLoadMarker(const std::string& file);

// The file Hamlib was loaded from; empty while it is not loaded.
std::string HamlibLibraryInUse();
// Whether Hamlib is loaded from what `path` names (as SetHamlibLibraryPath
// takes it).
bool HamlibLoadedFrom(const std::string& path);

// The library's usual file name: libhamlib-4.dll, libhamlib.so.4.
const char* HamlibSystemLibrary();

// Hamlib keeps process-wide state (its list of backends, the handles it
// creates) that is not thread-safe. Calls that touch it (loading backends,
// listing models, reading a model's capabilities, creating and destroying a
// handle, changing its configuration) are made with this held; calls that
// may block on a device (open, close, I/O) never are, so one blocked rotator
// never holds up another.
std::mutex& HamlibGlobalMutex();

namespace hl {

void rig_set_debug(enum rig_debug_level_e level);
// Hamlib's one-line error text where it has one; rigerror's first line otherwise.
std::string error_text(int code);
ROT* rot_init(rot_model_t model);
int rot_cleanup(ROT* rot);
int rot_open(ROT* rot);
int rot_close(ROT* rot);
token_t rot_token_lookup(ROT* rot, const char* name);
int rot_set_conf(ROT* rot, token_t token, const char* value);
// The text of a configuration value (limits: "min_az", "max_az", "min_el",
// "max_el"); empty when Hamlib has no such value.
std::string rot_get_conf(ROT* rot, token_t token);
int rot_set_position(ROT* rot, azimuth_t azimuth, elevation_t elevation);
int rot_get_position(ROT* rot, azimuth_t* azimuth, elevation_t* elevation);
int rot_stop(ROT* rot);
int rot_park(ROT* rot);
const struct rot_caps* rot_get_caps(rot_model_t model);
int rot_load_all_backends();
int rot_list_foreach(int (*callback)(const struct rot_caps*, void*), void* data);
// Hamlib's version text; empty while Hamlib cannot be loaded.
std::string version();

}  // namespace hl
}  // namespace virelo
