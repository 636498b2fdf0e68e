/*
 * Draws rotator sessions' heading and target lines on a map canvas, keeping one Track per shown
 * session and redrawing as the sessions notify it. tracks_ always holds the front Track, the main
 * session's: Show fills it and Hide empties it but never removes it. Further sessions get Tracks
 * pushed behind it, which Hide erases. With one Track the callbacks draw step by step, reloading
 * the background only for heading reports; with more, every callback and SetActive redraw
 * everything through DrawAll. Refresh, HeadingApplied and TurnEnded catch drawing failures into
 * drawError_.
 */
#include "core/map_view.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <numbers>

namespace virelo {

std::uint32_t PalerColour(std::uint32_t colour)
{
    std::uint32_t out = 0;
    // Each of the three colour bytes moves half way to 0xFF and any byte above them is dropped:
    // 0xFF0000 gives 0xFF7F7F.
    for (int shift = 0; shift <= 16; shift += 8) {
        const std::uint32_t c = (colour >> shift) & 0xFF;
        out |= ((c + 0xFF) / 2) << shift;
    }
    return out;
}

MapView::MapView(MapCanvas& canvas) : canvas_(canvas)
{
    tracks_.emplace_back();  // the main session's geometry exists before any session
}

MapView::~MapView()
{
    for (Track& t : tracks_)
        if (t.session) t.session->Unsubscribe(this);
}

MapView::Track* MapView::Find(const RotatorSession& session)
{
    for (Track& t : tracks_)
        if (t.session == &session) return &t;
    return nullptr;
}

void MapView::Show(RotatorSession& session)
{
    Show(session, kHeadingColour);
}

void MapView::Show(RotatorSession& session, std::uint32_t colour)
{
    // A session already shown keeps its Track; only a further session takes the new colour, while
    // the main one keeps the default red and blue.
    if (Track* shown = Find(session)) {
        if (shown != &tracks_.front()) {
            shown->headingColour = colour;
            shown->targetColour = PalerColour(colour);
        }
        return;
    }
    // The first session fills the empty front slot whatever colour was asked, and so becomes the
    // main one.
    if (!tracks_.front().session) {
        tracks_.front().session = &session;
    } else {
        Track track;
        track.session = &session;
        track.headingColour = colour;
        track.targetColour = PalerColour(colour);
        // push_back may move the vector's storage, so a Track pointer from Find must not be held
        // across Show or Hide.
        tracks_.push_back(track);
    }
    if (!active_) active_ = &session;
    session.Subscribe(this);
}

void MapView::Hide(RotatorSession& session)
{
    session.Unsubscribe(this);
    // Hiding the active session hands the role to the main session, or leaves none when the main
    // one itself is hidden.
    if (active_ == &session) active_ = tracks_.front().session == &session ? nullptr : tracks_.front().session;
    // The front Track is only emptied; its geometry stays for Geometry() and DrawHeading.
    if (tracks_.front().session == &session) {
        tracks_.front().session = nullptr;
        return;
    }
    std::erase_if(tracks_, [&](const Track& t) { return t.session == &session; });
}

void MapView::SetActive(RotatorSession& session)
{
    if (!Find(session) || active_ == &session) return;
    active_ = &session;
    if (Several()) Refresh();
}

void MapView::DrawAll()
{
    canvas_.LoadMap(MapPath);
    // The active session is held back and drawn last and wider, so that its lines lie over the
    // others.
    Track* top = nullptr;
    for (Track& t : tracks_) {
        if (!t.session) continue;
        if (t.session == active_) {
            top = &t;
            continue;
        }
        if (t.session->EverReported()) DrawHeadingLine(t, kPenWidth);
        if (t.session->TurnInProgress) DrawTargetOf(t, kPenWidth);
    }
    if (top) {
        if (top->session->EverReported()) DrawHeadingLine(*top, kActivePenWidth);
        if (top->session->TurnInProgress) DrawTargetOf(*top, kActivePenWidth);
    }
}

bool MapView::Click(RotatorSession& session, int x, int y)
{
    // The centre pixel is the control's integer half size; a release there is refused before
    // anything changes.
    if (x == canvas_.ControlWidth() / 2 && y == canvas_.ControlHeight() / 2) return false;
    Track* track = Find(session);
    if (!track) return false;
    // The target line ends at the pixel itself (the session says whether a
    // click that cannot be sent leaves its turn and line standing).
    MapGeometry& g = track->geometry;
    g.TargetX = static_cast<float>(x);
    g.TargetY = static_cast<float>(y);
    // The centre is brought up to the control's current size before the azimuth is taken from it.
    UpdateCentre(g, canvas_.ControlWidth(), canvas_.ControlHeight());
    // Set while session.Click runs so that TurnStarted, if the session calls it then, keeps the
    // clicked pixel instead of placing the end from the azimuth; cleared on every exit, a throw
    // included.
    track->clicked = true;
    try {
        session.Click(AzimuthFromTarget(g));
    } catch (...) {
        track->clicked = false;
        throw;
    }
    track->clicked = false;
    return true;
}

void MapView::DrawHeading()
{
    DrawHeadingOf(tracks_.front());
}

void MapView::DrawTarget()
{
    DrawTargetOf(tracks_.front());
}

void MapView::Refresh()
{
    Track& track = tracks_.front();
    try {
        if (Several()) {
            DrawAll();
            return;
        }
        // With one session a reported heading means reloading plus the heading line; without one
        // the bare background is loaded, and the target line then goes on top while the turn
        // lasts.
        if (track.session && track.session->EverReported()) DrawHeadingOf(track);
        else canvas_.LoadMap(MapPath);
        if (track.session && track.session->TurnInProgress) DrawTargetOf(track);
    } catch (const std::exception& e) {
        drawError_ = e.what();
    }
}

void MapView::DrawHeadingOf(Track& track)
{
    canvas_.LoadMap(MapPath);
    if (!track.session) return;
    DrawHeadingLine(track, kPenWidth);
}

void MapView::SetBeamWidth(RotatorSession& session, double degrees)
{
    // NaN or infinite widths become 0 (no sector); others are clamped to 0..360.
    if (Track* track = Find(session)) track->beamWidth = std::isfinite(degrees) ? std::clamp(degrees, 0.0, 360.0) : 0;
}

void MapView::DrawSector(const Track& track, double azimuth, std::uint32_t colour, int opacity)
{
    // The negated comparison turns away a zero width as well as a NaN.
    if (!sectors_ || !(track.beamWidth > 0)) return;
    const MapGeometry& g = track.geometry;
    const double half = track.beamWidth / 2;
    canvas_.DrawSector(TruncPixel(g.CentreX), TruncPixel(g.CentreY), HeadingRadius(g), azimuth - half, azimuth + half,
                       colour, opacity);
}

void MapView::DrawHeadingLine(Track& track, int width)
{
    MapGeometry& g = track.geometry;
    const MapPoint end = PointFromAzimuth(g, track.session->CurrentAzimuth, canvas_.ControlWidth(),
                                          canvas_.ControlHeight());
    g.HeadingEndX = end.x;
    g.HeadingEndY = end.y;
    DrawSector(track, track.session->CurrentAzimuth, track.headingColour, kHeadingSectorOpacity);
    canvas_.DrawLine(TruncPixel(g.CentreX), TruncPixel(g.CentreY), TruncPixel(g.HeadingEndX),
                     TruncPixel(g.HeadingEndY), track.headingColour, width, LinePattern::Solid);
}

void MapView::DrawTargetOf(Track& track, int width)
{
    MapGeometry& g = track.geometry;
    UpdateCentre(g, canvas_.ControlWidth(), canvas_.ControlHeight());
    const bool longPath = track.session && track.session->LongPath();
    // Screen y grows downward, so atan2(dx, -dy) measures clockwise from straight up: a target
    // right of the centre gives 90. A target on the centre has no direction and gets no sector.
    if (g.TargetX != g.CentreX || g.TargetY != g.CentreY)
        DrawSector(track, std::atan2(g.TargetX - g.CentreX, g.CentreY - g.TargetY) * 180 / std::numbers::pi,
                   track.targetColour, kTargetSectorOpacity);
    // A long-path turn draws its target line dashed.
    canvas_.DrawLine(TruncPixel(g.CentreX), TruncPixel(g.CentreY), TruncPixel(g.TargetX), TruncPixel(g.TargetY),
                     track.targetColour, width, longPath ? LinePattern::Dashed : LinePattern::Solid);
}

void MapView::HeadingApplied(RotatorSession& session, const std::string&)
{
    Track* track = Find(session);
    if (!track) return;
    // A new report clears the error left by the previous one.
    drawError_.reset();
    try {
        if (Several()) {
            DrawAll();
            return;
        }
        DrawHeadingOf(*track);
        if (session.TurnInProgress) DrawTargetOf(*track);
    } catch (const std::exception& e) {
        drawError_ = e.what();
    }
}

void MapView::TurnStarted(RotatorSession& session)
{
    Track* track = Find(session);
    if (!track) return;
    // Without a click, the target point is placed on the map from the session's target azimuth.
    if (!track->clicked) {
        const MapPoint p = PointFromAzimuth(track->geometry, session.TargetAzimuth, canvas_.ControlWidth(),
                                            canvas_.ControlHeight());
        track->geometry.TargetX = p.x;
        track->geometry.TargetY = p.y;
    }
    if (Several()) {
        try {
            DrawAll();
        } catch (const std::exception& e) {
            drawError_ = e.what();
        }
        return;
    }
    // With one session the target line goes over the picture as it is, so earlier target lines
    // stay until the next report.
    DrawTargetOf(*track);
}

void MapView::TurnEnded(RotatorSession& session, TurnEnd why)
{
    Track* track = Find(session);
    // Only an interrupted turn redraws here; other endings wait for the next report.
    if (!track || why != TurnEnd::Interrupted) return;
    // The target line must not stay on the map as if the antenna still went there.
    try {
        if (Several()) DrawAll();
        else if (session.EverReported()) DrawHeadingOf(*track);
        else canvas_.LoadMap(MapPath);
    } catch (const std::exception& e) {
        drawError_ = e.what();
    }
}

}  // namespace virelo
