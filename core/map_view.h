#pragma once

// The azimuth map as a view of rotator sessions: a background picture (the
// chosen bitmap, or the station's generated world map) with each rotator's
// heading line and, while it turns, its target line, drawn from the centre of
// the map control.
//
// The picture follows the turn control's rules for drawing: each valid
// report reloads the background and draws the heading line (red), then the
// target line (blue) while the turn goes on; a new target draws its line over
// the picture as it is, so after two quick clicks both target lines show
// until the next report; STOP redraws nothing. A turn interrupted by a lost
// link leaves the heading alone on a fresh picture.

#include "core/geometry.h"
#include "core/interfaces.h"
#include "core/rotator_session.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace virelo {

inline constexpr std::uint32_t kHeadingColour = 0xFF0000;  // red
inline constexpr std::uint32_t kTargetColour = 0x0000FF;   // blue
inline constexpr int kPenWidth = 2;
// With several rotators on the map, the active one's lines are this wide.
inline constexpr int kActivePenWidth = 4;
// How much of its colour a beam sector lays over the map (of 255).
inline constexpr int kHeadingSectorOpacity = 56;
inline constexpr int kTargetSectorOpacity = 32;

// Half way to white: a further rotator's target line beside its heading.
std::uint32_t PalerColour(std::uint32_t colour);

class MapView : public SessionObserver {
public:
    explicit MapView(MapCanvas& canvas);
    ~MapView() override;
    MapView(const MapView&) = delete;
    MapView& operator=(const MapView&) = delete;

    // Path of the background bitmap, reloaded at every valid report.
    std::string MapPath;

    // Draws `session`'s lines from now on; the first session shown is the
    // main one. The view subscribes itself.
    void Show(RotatorSession& session);
    // A further session with lines of its own colour (0xRRGGBB); its target
    // line is a paler shade of it.
    void Show(RotatorSession& session, std::uint32_t colour);
    void Hide(RotatorSession& session);
    // With several sessions shown, each report, turn and interruption draws
    // the whole picture anew: the background, the other sessions' lines,
    // then the active session's, wider, on top. Choosing the active session
    // does not change any line's colour. One session alone is drawn as
    // described above.
    void SetActive(RotatorSession& session);
    RotatorSession* Active() const { return active_; }

    // Beam sectors: each session's −3 dB beamwidth (degrees; 0: none) drawn
    // as a translucent wedge in its colour around the heading, and paler
    // around the target while it turns, each drawn just before its line. Off unless
    // asked for (the station's own world map): on the operator's own
    // bitmap the lines stay exactly as they always were.
    void SetSectorsShown(bool shown) { sectors_ = shown; }
    bool SectorsShown() const { return sectors_; }
    void SetBeamWidth(RotatorSession& session, double degrees);

    // The main session's map geometry: centre, target point, heading end.
    MapGeometry& Geometry() { return tracks_.at(0).geometry; }

    // A released click at control pixel (x, y) turns `session` toward it: the
    // target line ends at the pixel itself. A release exactly on the centre
    // pixel has no direction and is ignored (false).
    bool Click(RotatorSession& session, int x, int y);

    // Reloads the background and draws the main session's heading line.
    void DrawHeading();
    // Draws the main session's target line over the picture as it is.
    void DrawTarget();
    // The picture anew, as a report would leave it: the background (a new
    // drawing of the world map), the heading line where a heading was
    // reported, the target line while turning.
    void Refresh();

    // What went wrong drawing for the last report (a map file that cannot
    // be read), or nothing.
    const std::optional<std::string>& DrawError() const { return drawError_; }

    void HeadingApplied(RotatorSession& session, const std::string& shown) override;
    void TurnStarted(RotatorSession& session) override;
    void TurnEnded(RotatorSession& session, TurnEnd why) override;

private:
    struct Track {
        RotatorSession* session = nullptr;
        MapGeometry geometry;
        bool clicked = false;  // the next target is the clicked pixel
        std::uint32_t headingColour = kHeadingColour;
        std::uint32_t targetColour = kTargetColour;
        double beamWidth = 0;
    };
    Track* Find(const RotatorSession& session);
    void DrawHeadingOf(Track& track);
    void DrawTargetOf(Track& track, int width = kPenWidth);
    void DrawHeadingLine(Track& track, int width);
    void DrawSector(const Track& track, double azimuth, std::uint32_t colour, int opacity);
    // Several sessions: the whole picture (see SetActive).
    bool Several() const { return tracks_.size() > 1; }
    void DrawAll();

    MapCanvas& canvas_;
    std::vector<Track> tracks_;
    RotatorSession* active_ = nullptr;
    std::optional<std::string> drawError_;
    bool sectors_ = false;
};

}  // namespace virelo
