#!/usr/bin/env python3
"""Reference look angles and passes for the satellite tests, from Skyfield.

Skyfield propagates with python-sgp4 and turns TEME into the station's sky
through its own frames (ITRS, GCRS and the horizon of a WGS-84 station),
written independently of core/observer.cpp. Delta T is fixed so that UT1 is
UTC, as the program assumes; what remains is the difference in method.

Reads requests from standard input, one per line, fields separated by tabs:
  look    LINE1 LINE2 LAT LON HEIGHT_M UNIX...
      one line per time: unix azimuth elevation range_km range_rate_km_s
  passes  LINE1 LINE2 LAT LON HEIGHT_M FROM TO MIN_ELEVATION
      one line per event, times refined to about a millisecond:
      aos unix azimuth | max unix elevation azimuth | los unix azimuth
and answers each with its lines and a line "end". Times are Unix seconds
(UTC without leap seconds).
"""

import math
import sys
from datetime import datetime, timedelta, timezone

import numpy as np
from skyfield.api import EarthSatellite, load, wgs84

UNIX_EPOCH = datetime(1970, 1, 1, tzinfo=timezone.utc)


def to_time(ts, unix):
    whole = math.floor(unix)
    d = UNIX_EPOCH + timedelta(seconds=whole)
    return ts.utc(d.year, d.month, d.day, d.hour, d.minute, d.second + (unix - whole))


def answer(builtin, fields):
    mode, line1, line2 = fields[:3]
    lat, lon, height = (float(x) for x in fields[3:6])
    numbers = [float(x) for x in fields[6:]]

    first = numbers[0]
    tai_minus_utc = round((to_time(builtin, first).tai - (2440587.5 + first / 86400)) * 86400)
    ts = load.timescale(delta_t=32.184 + tai_minus_utc)
    satellite = EarthSatellite(line1, line2, 'satellite', ts)
    station = wgs84.latlon(lat, lon, elevation_m=height)

    def look(unix):
        topocentric = (satellite - station).at(to_time(ts, unix))
        elevation, azimuth, distance = topocentric.altaz()
        r = topocentric.position.km
        v = topocentric.velocity.km_per_s
        return azimuth.degrees, elevation.degrees, distance.km, float(np.dot(r, v) / np.linalg.norm(r))

    if mode == 'look':
        for unix in numbers:
            print('%.3f %.9f %.9f %.6f %.9f' % ((unix,) + look(unix)))
        return

    start, stop, minimum = numbers
    times, events = satellite.find_events(station, to_time(ts, start), to_time(ts, stop),
                                          altitude_degrees=minimum)
    for t, event in zip(times, events):
        guess = t.utc_datetime().timestamp()
        if event == 1:
            lo, hi = guess - 90, guess + 90
            inv = (math.sqrt(5) - 1) / 2
            while hi - lo > 1e-3:
                c, d = hi - inv * (hi - lo), lo + inv * (hi - lo)
                if look(c)[1] >= look(d)[1]:
                    hi = d
                else:
                    lo = c
            peak = 0.5 * (lo + hi)
            azimuth, elevation = look(peak)[:2]
            print('max %.3f %.9f %.9f' % (peak, elevation, azimuth))
            continue
        rising = event == 0
        lo, hi = guess - 60, guess + 60
        # Bracket with the satellite below the minimum at lo when rising,
        # at hi when setting.
        assert (look(lo)[1] < minimum) == rising and (look(hi)[1] < minimum) != rising
        while hi - lo > 1e-4:
            mid = 0.5 * (lo + hi)
            if (look(mid)[1] < minimum) == rising:
                lo = mid
            else:
                hi = mid
        crossing = 0.5 * (lo + hi)
        print('%s %.4f %.9f' % ('aos' if rising else 'los', crossing, look(crossing)[0]))


def main():
    builtin = load.timescale()
    for line in sys.stdin:
        if line.strip():
            answer(builtin, line.rstrip('\n').split('\t'))
            print('end')
    return 0


if __name__ == '__main__':
    sys.exit(main())
