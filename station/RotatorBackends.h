#pragma once

// Every kind of rotator controller the station can drive, in one table
// (RotatorBackends.cpp): its name in the settings (Kind=), its title in the
// controller window, the settings it takes, why given settings cannot make
// one, and how to make one. Each kind lives in a file of its own under
// station/backends/ and is listed once in the table.

#include "core/controller_settings.h"
#include "core/rotator.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace virelo {

class SerialPort;

// The settings a kind of controller takes (the controller window shows these).
struct BackendFields {
    bool serialPort = false;  // a serial port the station opens for it (Device=)
    bool model = false;       // a Hamlib model (Model=) with its device or address
    bool speed = false;       // the line's speed (Speed=)
};

// What a backend may use of the station when it is made.
struct BackendContext {
    // The rotator's serial port, opened and watched by the station (only for
    // kinds with fields.serialPort).
    SerialPort* port = nullptr;
};

struct RotatorBackend {
    std::string_view kind;
    std::string_view title;
    BackendFields fields;
    // Why these settings cannot make a controller of this kind, one line
    // each ("Model: …"); empty when they can.
    std::function<std::vector<std::string>(const RotatorSettings&)> problems;
    // A controller for the settings (only called when problems() is empty).
    // Backends that talk on their own (a worker thread) start doing so here.
    std::function<std::unique_ptr<Rotator>(const RotatorSettings&, BackendContext&)> make;
};

const std::vector<RotatorBackend>& RotatorBackends();
// The backend of `kind`, or null.
const RotatorBackend* FindBackend(std::string_view kind);

// Why a rotator's settings cannot make a controller: an unknown kind, or its
// backend's problems; each line starts with the settings section.
std::vector<std::string> BackendProblems(const RotatorSettings& settings, const std::string& section);

}  // namespace virelo
