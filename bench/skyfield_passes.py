#!/usr/bin/env python3
"""Skyfield's own pass search over the same element sets, for comparison.

  skyfield_passes.py LINES_FILE LAT LON HEIGHT_M FROM_UNIX HOURS MIN_ELEVATION
LINES_FILE holds one set a line: line 1, a tab, line 2. Prints the seconds
find_events took over all sets (loading excluded), then one line per set
with the number of rises and of sets it found.
"""

import sys
import time
from datetime import datetime, timedelta, timezone

from skyfield.api import EarthSatellite, load, wgs84


def main():
    path, lat, lon, height, start, hours, minimum = sys.argv[1:8]
    ts = load.timescale(builtin=True)
    begin = datetime.fromtimestamp(float(start), tz=timezone.utc)
    t0 = ts.from_datetime(begin)
    t1 = ts.from_datetime(begin + timedelta(hours=float(hours)))
    station = wgs84.latlon(float(lat), float(lon), elevation_m=float(height))
    satellites = []
    for line in open(path):
        if line.strip():
            l1, l2 = line.rstrip('\n').split('\t')
            satellites.append(EarthSatellite(l1, l2, '', ts))
    counts = []
    clock = time.perf_counter()
    for s in satellites:
        _, events = s.find_events(station, t0, t1, altitude_degrees=float(minimum))
        counts.append((int((events == 0).sum()), int((events == 2).sum())))
    elapsed = time.perf_counter() - clock
    print('%.6f' % elapsed)
    for rises, sets in counts:
        print(rises, sets)
    return 0


if __name__ == '__main__':
    sys.exit(main())
