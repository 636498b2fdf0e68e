#pragma once

#include "core/geometry.h"
#include "core/interfaces.h"
#include "core/rotator_protocol.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace virelo {

inline constexpr std::uint32_t kHeadingColour = 0xFF0000;  // red
inline constexpr std::uint32_t kTargetColour = 0x0000FF;   // blue
inline constexpr int kPenWidth = 2;

// Turn control and map drawing over the station's shared state: the heading,
// the target, whether a turn is under way, the map geometry, the command
// being sent and the path of the map bitmap. All calls come from GUI event
// handlers, one at a time.
class Station {
public:
    Station(SerialPort& port, MapCanvas& canvas, StatusView& status)
        : port_(port), canvas_(canvas), status_(status) {}

    std::int32_t CurrentAzimuth = 0;
    std::int32_t TargetAzimuth = 0;
    std::int32_t TurnInProgress = 0;
    MapGeometry Geometry;
    CommandState Command;
    std::string MapPath;

    // A CR has arrived on the serial line.
    void ReceiveReport();

    // After a valid report: follow the heading while idle, test arrival
    // (plain difference at most 5, no wrap at north), redraw.
    void ApplyReport();

    // Map click at control pixel (x, y), any button. A release exactly on
    // the centre pixel has no direction and is ignored.
    void MapClick(int x, int y);

    // START with the Azimuth field's text; raises the conversion error after
    // TurnInProgress := 1 when the text is no whole number.
    void Start(std::string_view azimuthText);

    // STOP: idle, then a lone CR.
    void Stop();

    // Reload the map from MapPath and draw the red heading line.
    void DrawHeading();
    // Draw the blue target line over the picture as it is.
    void DrawTarget();

private:
    SerialPort& port_;
    MapCanvas& canvas_;
    StatusView& status_;
};

// START is usable while the Azimuth field holds a whole number from 0 to 360.
bool StartAllowed(std::string_view azimuthText);

}  // namespace virelo
