#!/usr/bin/env python3
"""The official SGP4 verification set as OMM records, and python-sgp4's own
positions from them, for the element-format tests.

  omm_reference.py DIR
writes DIR/omm.csv, DIR/omm.xml and DIR/omm.json: every case of the set,
turned into OMM fields by python-sgp4's exporter and written as CelesTrak
writes each form. Each file is then read back by python-sgp4 itself
(omm.parse_csv, omm.parse_xml, json.load; omm.initialize) and propagated at
the times the verification driver prints; one line per time on standard
output:
  FORM INDEX CATALOGUE MINUTES ERROR X Y Z
(TEME km; ERROR is the model's code, 0 when the position is good, and
the position then zero).
"""

import csv
import io
import json
import os
import sys
import xml.etree.ElementTree as ET

import sgp4
from sgp4 import omm
from sgp4.api import Satrec
from sgp4.exporter import export_omm

META = ['OBJECT_NAME', 'OBJECT_ID', 'CENTER_NAME', 'REF_FRAME', 'TIME_SYSTEM', 'MEAN_ELEMENT_THEORY']
MEAN = ['EPOCH', 'MEAN_MOTION', 'ECCENTRICITY', 'INCLINATION', 'RA_OF_ASC_NODE', 'ARG_OF_PERICENTER',
        'MEAN_ANOMALY']
TLE = ['EPHEMERIS_TYPE', 'CLASSIFICATION_TYPE', 'NORAD_CAT_ID', 'ELEMENT_SET_NO', 'REV_AT_EPOCH', 'BSTAR',
       'MEAN_MOTION_DOT', 'MEAN_MOTION_DDOT']
CSV_FIELDS = ['OBJECT_NAME', 'OBJECT_ID'] + MEAN + TLE


def cases():
    path = os.path.join(os.path.dirname(sgp4.__file__), 'SGP4-VER.TLE')
    previous = ''
    with open(path) as f:
        for line in f:
            line = line.rstrip('\r\n')
            if line.startswith('2 ') and previous.startswith('1 ') and len(line) > 69:
                start, stop, step = (float(x) for x in line[69:].split()[:3])
                yield previous[:69], line[:69], start, stop, step
            previous = line


def case_times(start, stop, step):
    times = [0.0]
    t = start
    while t <= stop:
        if not (t == start and t == 0.0):
            times.append(t)
        t += step
    if t - stop < step - 1e-6:
        times.append(stop)
    return times


def write_xml(records, path):
    ndm = ET.Element('ndm')
    for r in records:
        body = ET.SubElement(ET.SubElement(ndm, 'omm', id='CCSDS_OMM_VERS', version='2.0'), 'body')
        segment = ET.SubElement(body, 'segment')
        meta = ET.SubElement(segment, 'metadata')
        data = ET.SubElement(segment, 'data')
        for names, parent in ((META, meta), (MEAN, ET.SubElement(data, 'meanElements')),
                              (TLE, ET.SubElement(data, 'tleParameters'))):
            for name in names:
                ET.SubElement(parent, name).text = str(r[name])
    ET.ElementTree(ndm).write(path, encoding='UTF-8', xml_declaration=True)


def main():
    out_dir = sys.argv[1]
    records, times = [], []
    for index, (line1, line2, start, stop, step) in enumerate(cases()):
        sat = Satrec.twoline2rv(line1, line2)
        # Old sets carry no international designator, which the exporter
        # needs; the record then has an empty OBJECT_ID.
        designator = sat.intldesg
        if not designator:
            sat.intldesg = '00000A'
        fields = export_omm(sat, 'CASE %d' % index)
        if not designator:
            fields['OBJECT_ID'] = ''
        records.append(fields)
        times.append(case_times(start, stop, step))

    with open(os.path.join(out_dir, 'omm.csv'), 'w', newline='') as f:
        writer = csv.DictWriter(f, CSV_FIELDS, extrasaction='ignore', lineterminator='\r\n')
        writer.writeheader()
        writer.writerows(records)
    write_xml(records, os.path.join(out_dir, 'omm.xml'))
    with open(os.path.join(out_dir, 'omm.json'), 'w') as f:
        json.dump(records, f, indent=1)

    with open(os.path.join(out_dir, 'omm.csv')) as f:
        read = {'csv': list(omm.parse_csv(f))}
    with open(os.path.join(out_dir, 'omm.xml')) as f:
        # An empty element reads as None, which initialize cannot slice.
        read['xml'] = [{k: v or '' for k, v in fields.items()} for fields in omm.parse_xml(f)]
    with open(os.path.join(out_dir, 'omm.json')) as f:
        read['json'] = json.load(f)
    for form, all_fields in read.items():
        for index, fields in enumerate(all_fields):
            sat = Satrec()
            omm.initialize(sat, fields)
            for minutes in times[index]:
                error, r, _ = sat.sgp4_tsince(minutes)
                if error:
                    r = (0.0, 0.0, 0.0)
                print('%s %d %d %r %d %r %r %r' % (form, index, sat.satnum, minutes, error, r[0], r[1], r[2]))
    return 0


if __name__ == '__main__':
    sys.exit(main())
