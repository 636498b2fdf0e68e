#pragma once

// Two-line element sets (TLE), as CelesTrak and Space-Track publish them:
// mean orbital elements for the SGP4/SDP4 model (core/sgp4.h).
//
// A file holds any number of sets, each either three lines (a name line, then
// lines 1 and 2) or two (lines 1 and 2 only), mixed freely; lines end in LF
// or CR LF; blank lines and blanks at line ends are ignored. A name line may
// carry Space-Track's "0 " prefix, which is dropped.
//
// Line 1 (columns counted from 1):
//   col    field                                   example
//   1      line number                             1
//   3-7    catalogue number (Alpha-5 allowed)      25544, A0001 = 100001
//   8      classification                          U
//   10-17  international designator                98067A
//   19-20  epoch year (57..99 = 19xx, else 20xx)   08
//   21-32  epoch day of year with fraction         264.51782528  (1.0 = 1 Jan 0h UTC)
//   34-43  first derivative of mean motion / 2     -.00002182    rev/day^2
//   45-52  second derivative / 6, implied point    00000-0       = 0.00000e-0 rev/day^3
//   54-61  B* drag term, implied point             -11606-4      = -0.11606e-4 per earth radius
//   63     ephemeris type                          0
//   65-68  element set number                      292
//   69     checksum                                7
// Line 2:
//   1      line number                             2
//   3-7    catalogue number (same as line 1)
//   9-16   inclination, degrees                    51.6416
//   18-25  right ascension of ascending node, deg  247.4627
//   27-33  eccentricity, implied leading point     0006703       = 0.0006703
//   35-42  argument of perigee, degrees            130.5360
//   44-51  mean anomaly, degrees                   325.0288
//   53-63  mean motion, revolutions per day        15.72125391
//   64-68  revolution number at epoch              56353
//   69     checksum
// The checksum is the sum of the digits of columns 1-68, each '-' counting 1,
// modulo 10. Every other column between fields must be blank.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace virelo {

using UtcTime = std::chrono::system_clock::time_point;

struct Tle {
    std::string name;  // empty in the two-line form
    int catalogNumber = 0;
    char classification = 'U';
    std::string designator;  // international designator, blanks removed

    int epochYear = 2000;  // four digits
    double epochDay = 1;   // day of the year with fraction, 1.0 = 1 January 0h
    UtcTime epoch;         // the same instant

    double meanMotionDot = 0;   // rev/day^2, as written (half the derivative)
    double meanMotionDdot = 0;  // rev/day^3, as written (a sixth of it)
    double bstar = 0;           // per earth radius
    int ephemerisType = 0;
    int elementSetNumber = 0;

    double inclinationDeg = 0;
    double raanDeg = 0;  // right ascension of the ascending node
    double eccentricity = 0;
    double argPerigeeDeg = 0;
    double meanAnomalyDeg = 0;
    double meanMotion = 0;  // revolutions per day
    int revolutionNumber = 0;

    std::string line1, line2;  // as read, without trailing blanks
    // Read from an OMM record, whose epoch is a date and time to the
    // microsecond (MeanElements::calendarEpoch). line1 and line2 are then
    // written from the fields (FormatTle), or empty where no two-line form
    // exists.
    bool calendarEpoch = false;
};

struct TleParse {
    bool ok = false;
    Tle tle;
    std::string problem;  // why the set was refused, when !ok
};

// One set from its lines (name may be empty; trailing blanks and CR are
// ignored). `firstLine` is the number line 1 gets in problem texts, line 2
// the next; the name, when given, is quoted after the reason.
TleParse ParseTle(std::string_view name, std::string_view line1, std::string_view line2, int firstLine = 1);

struct TleFile {
    std::vector<Tle> sets;
    // One text per refused set or stray line, for the operator, with its line
    // number: "строка 7: ... / line 7: ...". Long lists end in a summary line.
    std::vector<std::string> problems;
};

// Every good set of a file's text, in file order. Never fails: whatever the
// bytes, bad sets and lines that belong to no set end up in `problems`.
TleFile ParseTleFile(std::string_view text);

// The checksum digit for columns 1-68 of a line (shorter lines: what there is).
int TleChecksum(std::string_view line);

// Catalogue number of columns 3-7: five digits (leading blanks allowed) or
// Alpha-5 (a letter other than I and O, then four digits: A = 10 .. Z = 33,
// so "A0001" is 100001). -1 when neither.
int ParseCatalogNumber(std::string_view field);

// Age of the elements at `now` in days (negative before the epoch).
double TleAgeDays(const Tle& tle, UtcTime now);

// Elements older than this are poor for pointing an antenna: low satellites
// drift by kilometres a day as drag changes.
inline constexpr double kTleStaleDays = 14.0;
inline bool TleIsStale(const Tle& tle, UtcTime now) { return TleAgeDays(tle, now) > kTleStaleDays; }

// Elements are published after their epoch; one more than this far ahead of
// the clock is a slip, most often in the year (columns 19-20), or a clock set
// wrong, and places the satellite as badly as old elements do.
inline constexpr double kTleFutureDays = 1.0;
inline bool TleIsFromFuture(const Tle& tle, UtcTime now) { return TleAgeDays(tle, now) < -kTleFutureDays; }

// UTC calendar helpers shared by the orbit code.
double JulianDate(UtcTime t);
UtcTime FromJulianDate(double jd);
double MinutesBetween(UtcTime from, UtcTime to);

}  // namespace virelo
