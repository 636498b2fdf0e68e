#pragma once

// What the installed Hamlib offers, for the controller window and for the
// rotator worker. Its backends are loaded once, here, before any rotator
// runs (under HamlibGlobalMutex, platform/HamlibLibrary.h).

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace virelo {

enum class HamlibPort { None, Serial, Network, Other };

struct HamlibModel {
    int number = 0;
    std::string maker;
    std::string name;
    HamlibPort port = HamlibPort::Other;
    int defaultSpeed = 0;  // the model's highest serial rate, 0 when not serial
    bool canPark = false;  // the backend has a park command
};

// Loads every rotator backend and silences Hamlib's debug output on stderr.
// Safe to call from any thread, any number of times.
void EnsureHamlibLoaded();

// Every rotator model, ordered by maker and model name: read once Hamlib is
// loaded, then kept; empty while it cannot be loaded. From the GUI thread.
const std::vector<HamlibModel>& HamlibModels();
std::optional<HamlibModel> FindHamlibModel(int number);

// Hamlib's own text for an error code, on one line.
std::string HamlibErrorText(int code);

// Installed Hamlib version ("4.5.4").
std::string HamlibVersion();

}  // namespace virelo
