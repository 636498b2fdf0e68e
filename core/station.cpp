/*
 * Links the rotator's reports, map clicks and the START, STOP and turn buttons to the shared
 * heading and target state, and draws both on the map. Each valid report stores the heading and
 * runs ApplyReport. ApplyReport redraws the heading line, then either ends the turn or draws the
 * target line again. Each command marks a turn as under way, sets the target azimuth and its map
 * point, draws the target line, and sends the azimuth to the current rotator. DrawHeading reloads
 * the map and so erases every earlier line. DrawTarget therefore has to come after it.
 */
#include "core/station.h"

#include "core/parse_integer.h"

#include <cstdlib>
#include <exception>

namespace virelo {

// The rotator is held by pointer so SetRotator can swap it. The canvas and status view stay fixed
// for the object's lifetime.
Station::Station(Rotator& rotator, MapCanvas& canvas, StatusView& status)
    : rotator_(&rotator), canvas_(canvas), status_(status)
{
}

void Station::SetRotator(Rotator& rotator)
{
    rotator_ = &rotator;
}

void Station::HeadingReported(std::int32_t azimuth, const std::string& shown)
{
    // The heading is stored before the redraw, so it is kept even when ApplyReport throws.
    CurrentAzimuth = azimuth;
    try {
        ApplyReport();
        status_.ShowStatus(StatusLabel::Label1, shown);
    } catch (const std::exception& e) {
        status_.ShowStatus(StatusLabel::Label1, e.what());
    }
}

void Station::ReportRejected(const std::string& shown, std::optional<std::int32_t> value)
{
    if (value) CurrentAzimuth = *value;
    status_.ShowStatus(StatusLabel::Label1, shown);
}

void Station::RotatorFault(const std::string& text)
{
    status_.ShowStatus(StatusLabel::Label1, text);
}

void Station::LinkStateChanged(LinkState state, const std::string& text)
{
    // Other states, and Lost or Silent with empty text, leave Label1 as it is.
    if ((state == LinkState::Lost || state == LinkState::Silent) && !text.empty())
        status_.ShowStatus(StatusLabel::Label1, text);
}

void Station::ApplyReport()
{
    // While idle, the target follows the heading, so the difference is 0 and only the heading line
    // is drawn.
    if (TurnInProgress == 0) TargetAzimuth = CurrentAzimuth;
    // The values are widened to 64 bits so the subtraction cannot overflow. For example, current 3
    // and target 358 give 355, so that turn is not counted as arrived.
    const std::int64_t difference = static_cast<std::int64_t>(CurrentAzimuth) - TargetAzimuth;
    // This reloads the map, which removes the old target line. The target is drawn again below
    // only while it is still needed.
    DrawHeading();
    if (std::llabs(difference) <= 5)
        TurnInProgress = 0;
    else
        DrawTarget();
}

void Station::MapClick(int x, int y)
{
    // The centre uses integer division, so a 401-pixel-wide control has its centre at x = 200.
    if (x == canvas_.ControlWidth() / 2 && y == canvas_.ControlHeight() / 2) return;
    TurnInProgress = 1;
    // A map click is always a short-path turn with a solid target line.
    LongPath = false;
    // AzimuthFromTarget reads the target point from Geometry, so the point is stored first.
    Geometry.TargetX = static_cast<float>(x);
    Geometry.TargetY = static_cast<float>(y);
    DrawTarget();
    TargetAzimuth = AzimuthFromTarget(Geometry);
    rotator_->TurnTo(TargetAzimuth);
}

void Station::Start(std::string_view azimuthText)
{
    TurnInProgress = 1;
    TargetAzimuth = ParseInteger(azimuthText);
    // This sets TurnInProgress and TargetAzimuth again, then places and draws the target point
    // from the parsed azimuth.
    TurnTo(TargetAzimuth);
}

void Station::TurnTo(std::int32_t azimuth, bool longPath)
{
    TurnInProgress = 1;
    TargetAzimuth = azimuth;
    LongPath = longPath;
    const MapPoint p = PointFromAzimuth(Geometry, TargetAzimuth, canvas_.ControlWidth(),
                                        canvas_.ControlHeight());
    Geometry.TargetX = p.x;
    Geometry.TargetY = p.y;
    DrawTarget();
    rotator_->TurnTo(TargetAzimuth);
}

void Station::Stop()
{
    // Once idle, the next report makes the target follow the heading, and the target line
    // disappears.
    TurnInProgress = 0;
    rotator_->Stop();
}

void Station::DrawHeading()
{
    canvas_.LoadMap(MapPath);
    const MapPoint end = PointFromAzimuth(Geometry, CurrentAzimuth, canvas_.ControlWidth(),
                                          canvas_.ControlHeight());
    Geometry.HeadingEndX = end.x;
    Geometry.HeadingEndY = end.y;
    canvas_.DrawLine(TruncPixel(Geometry.CentreX), TruncPixel(Geometry.CentreY),
                     TruncPixel(Geometry.HeadingEndX), TruncPixel(Geometry.HeadingEndY),
                     kHeadingColour, kPenWidth, LinePattern::Solid);
}

void Station::DrawTarget()
{
    // The centre is refreshed from the control's current size before the line is drawn from it.
    UpdateCentre(Geometry, canvas_.ControlWidth(), canvas_.ControlHeight());
    canvas_.DrawLine(TruncPixel(Geometry.CentreX), TruncPixel(Geometry.CentreY),
                     TruncPixel(Geometry.TargetX), TruncPixel(Geometry.TargetY),
                     kTargetColour, kPenWidth, LongPath ? LinePattern::Dashed : LinePattern::Solid);
}

bool StartAllowed(std::string_view azimuthText)
{
    const auto value = TryParseInteger(azimuthText);
    // Both ends are accepted, so "0" and "360" are allowed and "361" or "-1" are not.
    return value && *value >= 0 && *value <= 360;
}

}  // namespace virelo
