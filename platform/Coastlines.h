#pragma once

// Coastlines and national borders of the whole Earth, compiled into the
// program from the GSHHG crude-resolution data (LGPL-3+) by
// tools/make_coastlines at build time.
//
//   points  lon, lat pairs in 1/100 degree; lon in -18000..17999,
//           lat in -9000..9000
//   starts  count + 1 indices into the pairs: line i is the pairs
//           starts[i] .. starts[i + 1] - 1
//   levels  one per line
//
// Shores: each line is a closed polygon (its last point joins its first).
// level 1 = land (a continent or an ocean island), 2 = lake, 3 = island in
// a lake, 4 = pond on such an island; painting the levels in order, odd
// levels as land and even ones as water, gives the land. Antarctica is one
// polygon whose longitudes run once around the Earth: closing it needs the
// South Pole (see WorldMap.cpp).
// Borders: open polylines; level 1 = national border, 2 = internal
// (states, provinces), 3 = maritime.

#include <cstdint>

namespace virelo::coastlines {

struct LineTable {
    const std::int16_t* points;
    const std::int32_t* starts;
    const std::uint8_t* levels;
    int count;
};

extern const LineTable kShores;
extern const LineTable kBorders;

}  // namespace virelo::coastlines
