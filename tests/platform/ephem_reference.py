#!/usr/bin/python3
"""Sun or Moon positions from PyEphem (python3-ephem), the reference that
ephemeris_test compares the libnova adapter with.

    ephem_reference.py sun|moon LAT LON HEIGHT_M START_UNIX STEP_S COUNT [MBAR CELSIUS]

One line per moment, START_UNIX + i * STEP_S for i < COUNT:

    unix_seconds  azimuth_deg  elevation_deg  distance_km

Azimuth clockwise from north, topocentric; without refraction unless a
pressure (and temperature) is given. Computed for an observer, PyEphem's
earth_distance is the distance from the observer.
"""
import math
import sys
from datetime import datetime, timezone

import ephem

AU_KM = 149597870.7


def main():
    body_name, lat, lon, height, start, step, count = sys.argv[1:8]
    pressure = float(sys.argv[8]) if len(sys.argv) > 8 else 0
    temperature = float(sys.argv[9]) if len(sys.argv) > 9 else 10
    observer = ephem.Observer()
    observer.lat = lat
    observer.lon = lon
    observer.elevation = float(height)
    observer.pressure = pressure
    observer.temp = temperature
    body = ephem.Sun() if body_name == "sun" else ephem.Moon()
    start, step = float(start), float(step)
    for i in range(int(count)):
        t = start + i * step
        observer.date = ephem.Date(datetime.fromtimestamp(t, timezone.utc).replace(tzinfo=None))
        body.compute(observer)
        print(f"{t:.3f} {math.degrees(body.az):.6f} {math.degrees(body.alt):.6f} "
              f"{body.earth_distance * AU_KM:.3f}")


if __name__ == "__main__":
    main()
