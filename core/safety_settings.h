#pragma once

// The protections of one rotator, kept in options.ini in a section of their
// own: [Safety1] for the first rotator ([Controller]), [Safety2] for
// [Rotator2] and so on. Every protection is off until the operator turns it
// on, and a section whose values are all the defaults is never written, so a
// file without protections stays as it is.
//
//   AzimuthStall=0|1            stop when a turn of more than Degrees + DeadBand still to go
//   AzimuthStallDegrees=2       moved less than Degrees in Seconds; further turns are
//   AzimuthStallSeconds=4       refused until the operator acknowledges
//   AzimuthTimeout=0|1          stop a turn that takes longer than Seconds
//   AzimuthTimeoutSeconds=0     0: 360° at AzimuthRate × 1.5 (120 s without a rate)
//   AzimuthWrongWay=0|1         stop when the heading moves away from the target (or past it)
//   AzimuthWrongWayDegrees=5    by more than this, along the controller's own path
//   Elevation...                the same seven keys for the elevation axis
//                               (its timeout from its travel at ElevationRate)
//   DeadBand=5                  how far short of a target a controller may stop
//   BrakeSeconds=0              no motion this long after a stop; a reversal waits as long
//   Duty=0|1 DutyMinutes=5 DutyWindowMinutes=15 CoolMinutes=5
//                               at most DutyMinutes of motion in any DutyWindowMinutes;
//                               once reached the turn stops and turns are refused for
//                               CoolMinutes (and until the window allows motion again)
//   MinAzimuth= MaxAzimuth=     soft limits in the controller's own degrees (empty: none)
//   Mask=0:5,90:12,200:3        the horizon: from each azimuth on, the lowest elevation
//   Tower=<name>                rotators of one tower never turn at once
//   AutoParkMinutes=0           park after this many minutes without a turn (0: never)

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace virelo {

// One axis's protections.
struct AxisProtection {
    bool stall = false;
    double stallDegrees = 2;
    double stallSeconds = 4;
    bool timeout = false;
    double timeoutSeconds = 0;
    bool wrongWay = false;
    double wrongWayDegrees = 5;
    bool operator==(const AxisProtection&) const = default;
};

// From `fromAzimuth` (map degrees) on to the next sector, nothing below
// `minElevation`.
struct MaskSector {
    double fromAzimuth = 0;
    double minElevation = 0;
    bool operator==(const MaskSector&) const = default;
};

struct SafetySettings {
    AxisProtection azimuth, elevation;
    double deadBand = 5;
    double brakeSeconds = 0;
    bool duty = false;
    double dutyMinutes = 5;
    double dutyWindowMinutes = 15;
    double coolMinutes = 5;
    std::optional<double> minAzimuth, maxAzimuth;
    std::vector<MaskSector> mask;
    std::string tower;
    double autoParkMinutes = 0;

    bool operator==(const SafetySettings&) const = default;
    // Whether anything at all is on.
    bool AnyOn() const;
};

// What the controller window offers in one click: stall, timeout and wrong
// direction on both axes with their defaults, and a brake delay of 2 s.
SafetySettings RecommendedSafety();

// The lowest elevation the mask allows at a map azimuth (0 without a mask).
double MaskElevation(const std::vector<MaskSector>& mask, double mapAzimuth);
// "0:5,90:12"; sectors sorted by azimuth. Nothing and the problem when the
// text is no such table.
std::optional<std::vector<MaskSector>> ParseMask(std::string_view text, std::string* problem = nullptr);
std::string MaskText(const std::vector<MaskSector>& mask);

// The section of rotator `index` (0 for the first): "Safety1" ...
std::string SafetySection(int index);

// Reads the keys of a section through `lookup` (nothing: the key is absent);
// a value that cannot be used keeps its default and adds a line to `problems`.
SafetySettings ParseSafetySettings(const std::string& section,
                                   const std::function<std::optional<std::string>(std::string_view key)>& lookup,
                                   std::vector<std::string>& problems);
// Every key whose text differs between `now` and `before`, as (key, text).
std::vector<std::pair<std::string, std::string>> ChangedSafetyKeys(const SafetySettings& now,
                                                                   const SafetySettings& before);

}  // namespace virelo
