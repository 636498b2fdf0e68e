// A stand-in for libhamlib with the functions the program loads, to watch
// how rotator workers use it: which calls overlap in time, and what happens
// while an open blocks (a device or network peer that does not answer).
// With VIRELO_FAKE_HAMLIB_DIES set, loading it kills the program, as a
// corrupt library whose headers look right can.

#include <hamlib/rotator.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

std::mutex gMutex;
std::condition_variable gChanged;
int gInGlobal = 0;
int gMostInGlobal = 0;
bool gBlockNextOpen = false;
bool gReleased = false;
int gBlockedInOpen = 0;
int gOpened = 0;

// A call that touches the library's process-wide state: counted while inside,
// and slow enough that an unserialised second caller would overlap it.
void GlobalCall()
{
    {
        std::lock_guard lock(gMutex);
        gMostInGlobal = std::max(gMostInGlobal, ++gInGlobal);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::lock_guard lock(gMutex);
    --gInGlobal;
}

rot_caps gCaps{};

__attribute__((constructor)) void DieWhenAsked()
{
    if (!std::getenv("VIRELO_FAKE_HAMLIB_DIES")) return;
#ifdef SIGBUS
    std::raise(SIGBUS);
#endif
    std::abort();
}

}  // namespace

extern "C" {

// Controls for the test.
void fake_hamlib_block_next_open()
{
    std::lock_guard lock(gMutex);
    gBlockNextOpen = true;
    gReleased = false;
}
void fake_hamlib_release_open()
{
    std::lock_guard lock(gMutex);
    gReleased = true;
    gChanged.notify_all();
}
int fake_hamlib_blocked_in_open()
{
    std::lock_guard lock(gMutex);
    return gBlockedInOpen;
}
int fake_hamlib_opened()
{
    std::lock_guard lock(gMutex);
    return gOpened;
}
int fake_hamlib_most_in_global()
{
    std::lock_guard lock(gMutex);
    return gMostInGlobal;
}

// The library's own functions.
void rig_set_debug(enum rig_debug_level_e) { GlobalCall(); }
const char* rigerror(int) { return "fake error"; }
int rot_load_all_backends() { GlobalCall(); return RIG_OK; }
int rot_list_foreach(int (*)(const struct rot_caps*, void*), void*) { GlobalCall(); return RIG_OK; }
const struct rot_caps* rot_get_caps(rot_model_t) { GlobalCall(); return &gCaps; }

ROT* rot_init(rot_model_t)
{
    GlobalCall();
    auto* rot = static_cast<ROT*>(::operator new(sizeof(ROT)));
    std::memset(static_cast<void*>(rot), 0, sizeof(ROT));
    return rot;
}
int rot_cleanup(ROT* rot)
{
    GlobalCall();
    ::operator delete(rot);
    return RIG_OK;
}
token_t rot_token_lookup(ROT*, const char*) { GlobalCall(); return RIG_CONF_END; }
int rot_set_conf(ROT*, token_t, const char*) { GlobalCall(); return RIG_OK; }
int rot_get_conf(ROT*, token_t, char*) { return -RIG_EINVAL; }

int rot_open(ROT*)
{
    std::unique_lock lock(gMutex);
    if (gBlockNextOpen) {
        gBlockNextOpen = false;
        ++gBlockedInOpen;
        gChanged.wait(lock, [] { return gReleased; });
        --gBlockedInOpen;
    }
    ++gOpened;
    return RIG_OK;
}
int rot_close(ROT*) { return RIG_OK; }
int rot_set_position(ROT*, azimuth_t, elevation_t) { return RIG_OK; }
int rot_get_position(ROT*, azimuth_t* az, elevation_t* el)
{
    *az = 0;
    *el = 0;
    return RIG_OK;
}
int rot_stop(ROT*) { return RIG_OK; }
int rot_park(ROT*) { return RIG_OK; }

}  // extern "C"
