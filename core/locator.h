#pragma once

// Maidenhead locators (QTH locators): a place on the Earth as pairs of
// characters, each pair dividing the previous cell in longitude and latitude.
//
//   pair  characters   longitude cell   latitude cell
//   1     A..R, A..R   20 degrees       10 degrees      (field)
//   2     0..9, 0..9   2 degrees        1 degree        (square)
//   3     A..X, A..X   5 minutes        2.5 minutes     (subsquare)
//   4     0..9, 0..9   30 seconds       15 seconds      (extended square)
//
// Longitude counts from 180 W, latitude from 90 S. Letters may be of either
// case. A locator names a cell; as a point it stands for the cell's centre.

#include <string>
#include <string_view>

namespace virelo {

struct LatLon {
    double lat = 0;  // degrees, north positive
    double lon = 0;  // degrees, east positive
};

// Why a text is not a locator, as the operator reads it (Russian); empty
// when it is one. Blanks around the text are not accepted here: trim first.
std::string LocatorProblem(std::string_view text);

// The centre of the locator's cell. False, with `out` untouched, when
// LocatorProblem would complain.
bool LocatorToLatLon(std::string_view text, LatLon& out);

// The locator of `length` characters (2, 4, 6 or 8; others are taken as 6)
// whose cell holds the point; letters of the field upper case, of the
// subsquare lower case, as operators write them (KO85ts). Latitude is
// clamped to -90..90 and longitude wrapped into -180..180; the poles and
// 180 E fall into the last cell of their row or column.
std::string LatLonToLocator(LatLon p, int length = 6);

// The locator in the conventional spelling (KO85ts) when valid; the text
// unchanged otherwise.
std::string NormalizeLocator(std::string_view text);

}  // namespace virelo
