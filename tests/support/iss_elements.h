#pragma once

#include <string>

namespace virelo::test_samples {

// The ISS element set of 2008-09-20 (epoch 12:25:40 UTC) that the orbit,
// pass and tracking tests share.
inline const std::string kIss1 = "1 25544U 98067A   08264.51782528 -.00002182  00000-0 -11606-4 0  2927";
inline const std::string kIss2 = "2 25544  51.6416 247.4627 0006703 130.5360 325.0288 15.72125391563537";

}  // namespace virelo::test_samples
