#pragma once

#include "core/geometry.h"
#include "core/interfaces.h"
#include "core/rotator.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace virelo {

inline constexpr std::uint32_t kHeadingColour = 0xFF0000;  // red
inline constexpr std::uint32_t kTargetColour = 0x0000FF;   // blue
inline constexpr int kPenWidth = 2;

// Turn control and map drawing over the station's shared state: the heading,
// the target, whether a turn is under way, the map geometry and the path of
// the map bitmap. Commands go to a Rotator; its reports come back as
// RotatorEvents. All calls come from GUI event handlers, one at a time.
class Station : public RotatorEvents {
public:
    // The owner routes the rotator's events here (Rotator::SetEvents).
    Station(Rotator& rotator, MapCanvas& canvas, StatusView& status);

    // Commands go to `rotator` from now on.
    void SetRotator(Rotator& rotator);
    Rotator& CurrentRotator() const { return *rotator_; }

    std::int32_t CurrentAzimuth = 0;
    std::int32_t TargetAzimuth = 0;
    std::int32_t TurnInProgress = 0;
    MapGeometry Geometry;
    std::string MapPath;

    // A valid report: CurrentAzimuth := azimuth, ApplyReport, then Label1
    // shows `shown`. A failure of the redraw is shown in Label1 instead.
    void HeadingReported(std::int32_t azimuth, const std::string& shown) override;
    // Label1 shows `shown`; a number that came with it is kept as the heading
    // without drawing it.
    void ReportRejected(const std::string& shown, std::optional<std::int32_t> value) override;
    void RotatorFault(const std::string& text) override;
    // Lost and Silent are told in Label1.
    void LinkStateChanged(LinkState state, const std::string& text) override;

    // After a valid report: follow the heading while idle, test arrival
    // (plain difference at most 5, no wrap at north), redraw.
    void ApplyReport();

    // Map click at control pixel (x, y), any button. A release exactly on
    // the centre pixel has no direction and is ignored.
    void MapClick(int x, int y);

    // START with the Azimuth field's text; raises the conversion error after
    // TurnInProgress := 1 when the text is no whole number.
    void Start(std::string_view azimuthText);

    // A turn to a map azimuth from elsewhere than the map (a network client,
    // the long-path button): as START with that azimuth. A long-path target
    // line is dashed.
    void TurnTo(std::int32_t azimuth, bool longPath = false);

    // The target line is dashed: the turn is to the long path.
    bool LongPath = false;

    // STOP: idle, then the rotator's stop.
    void Stop();

    // Reload the map from MapPath and draw the red heading line.
    void DrawHeading();
    // Draw the blue target line over the picture as it is.
    void DrawTarget();

private:
    Rotator* rotator_;
    MapCanvas& canvas_;
    StatusView& status_;
};

// START is usable while the Azimuth field holds a whole number from 0 to 360.
bool StartAllowed(std::string_view azimuthText);

}  // namespace virelo
