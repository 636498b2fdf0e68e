#pragma once

// The operator's own world map: azimuthal-equidistant, centred on the
// station, drawn from the coastlines and borders compiled into the program
// (platform/Coastlines.h), with the night side shaded for a given moment.
//
// Layout (400 x 400, as core/geodesy.h's AzimuthalMap::ForControl):
// the station at pixel (200, 200), north up, the antipode on the circle of
// radius 180 px (where the heading and target lines end), distance rings
// every 5000 km with their kilometres, a tick every 10 degrees on the rim,
// degrees every 30, N/E/S/W outside it. Pixel (x, y) shows the place
// PointUnderPixel(map, x, y) names.

#include <QDateTime>
#include <QImage>
#include <QString>

namespace virelo {

// Colours of the undarkened map, for callers and tests that look at pixels.
inline constexpr QRgb kWorldMapSea = 0xFFB4D0EA;
inline constexpr QRgb kWorldMapLand = 0xFFCCDDA6;
inline constexpr QRgb kWorldMapOutside = 0xFFECF2EC;

// The map as a 400 x 400 RGB32 image; `utc` is the moment whose night side
// is shaded (an invalid QDateTime shades nothing). The drawing of the last
// station is kept, so redrawing it for a later moment only shades the night
// anew. Safe from any thread (drawings are made one at a time).
QImage RenderWorldMap(double lat, double lon, const QDateTime& utc);

// Renders the map and writes it to `path` as a 24-bit Windows bitmap, whole
// or not at all (a reader never sees a half-written file). Raises
// virelo::Error "Cannot create file <path>" when the file cannot be made or
// written.
void WriteWorldMapBmp(const QString& path, double lat, double lon, const QDateTime& utc);

// The bytes of a 24-bit bottom-up Windows bitmap of `image`.
QByteArray EncodeBmp24(const QImage& image);

}  // namespace virelo
