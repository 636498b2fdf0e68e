#pragma once

// Element files in every form CelesTrak and Space-Track publish general
// perturbation data: two- and three-line sets (core/tle.h), and the Orbit
// Mean-Elements Message (OMM, CCSDS 502.0-B) as CSV, XML and JSON. Each
// record becomes a Tle, so the orbit model and the pass search take them
// alike. The form is told from the text itself, not from the file's name.
//
// The OMM fields read (CelesTrak's names; the others are passed over):
//   field               unit                      in Tle
//   OBJECT_NAME         text                      name
//   OBJECT_ID           1998-067A                 designator (98067A)
//   EPOCH               2008-09-20T12:25:40.104192 (UTC; a trailing Z allowed)
//   MEAN_MOTION         rev/day                   meanMotion
//   ECCENTRICITY                                  eccentricity
//   INCLINATION         deg                       inclinationDeg
//   RA_OF_ASC_NODE      deg                       raanDeg
//   ARG_OF_PERICENTER   deg                       argPerigeeDeg
//   MEAN_ANOMALY        deg                       meanAnomalyDeg
//   EPHEMERIS_TYPE      0                         ephemerisType
//   CLASSIFICATION_TYPE U                         classification
//   NORAD_CAT_ID        up to 9 digits            catalogNumber
//   ELEMENT_SET_NO                                elementSetNumber
//   REV_AT_EPOCH                                  revolutionNumber
//   BSTAR               per earth radius          bstar
//   MEAN_MOTION_DOT     rev/day^2 (half)          meanMotionDot
//   MEAN_MOTION_DDOT    rev/day^3 (a sixth)       meanMotionDdot
// EPOCH, NORAD_CAT_ID and the six mean elements are required; the rest
// default to zero, 'U' and empty.
//
// CSV: a header line of field names, then one record a line; fields are
// separated by ',' (CelesTrak), or by ';' or a tab as a spreadsheet saves
// them in a Russian locale, where a decimal comma is then read as a point.
// With ',' between fields a decimal comma cannot be told from a separator:
// such a record is refused, never read as another number. Fields may be
// quoted ("..." with "" for a quote).
// XML: <ndm><omm>...<segment><metadata>...<data><meanElements>...
// <tleParameters>... ; every leaf element of a segment (or of an omm without
// segments) is a field, namespace prefixes dropped.
// JSON: an array of flat objects (or one object); numbers may be written as
// numbers or as strings (Space-Track writes strings).
//
// Numbers are read by this code alone, whatever the program's locale.

#include "core/tle.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace virelo {

enum class ElementFormat { Tle, OmmCsv, OmmXml, OmmJson };

// The form of a file's text, from its first characters: '<' XML, '[' or '{'
// JSON, a first line naming OMM fields CSV, anything else TLE.
ElementFormat DetectElementFormat(std::string_view text);

// The operator's name of a form: "TLE", "OMM (CSV)" ...
const char* ElementFormatName(ElementFormat format);

// A larger file is refused whole: the whole public catalogue in the largest
// form (XML) is about 25 MB.
inline constexpr std::size_t kMaxElementFileBytes = 32u * 1024 * 1024;
// Records past this many are not read (the file says how many were left).
inline constexpr std::size_t kMaxElementRecords = 200'000;

struct ElementFile {
    ElementFormat format = ElementFormat::Tle;
    std::vector<Tle> sets;
    // For the operator, in Russian: "запись 3: ..." (OMM) or "строка 7: ..."
    // (TLE and CSV). Long lists end in a summary line.
    std::vector<std::string> problems;
};

// Every good record of a file's text, in file order. Never fails: whatever
// the bytes, what cannot be read ends up in `problems`.
ElementFile ParseElementFile(std::string_view text);

// One OMM record from its fields (name, value), as the readers give them.
// `decimalComma`: a ',' in a number is its decimal point.
struct OmmParse {
    bool ok = false;
    Tle tle;
    std::string problem;  // why refused, in Russian, without a position
};
OmmParse TleFromOmmFields(const std::vector<std::pair<std::string, std::string>>& fields, bool decimalComma = false);

// Columns 3-7 of a TLE for a catalogue number: five digits up to 99,999,
// Alpha-5 (A0000..Z9999, I and O left out) up to 339,999. Nothing beyond.
std::optional<std::string> FormatCatalogNumber(int number);

// Lines 1 and 2 (with checksums) for a set, as ParseTle reads them back: the
// fields rounded to the columns' precision. Nothing when a field does not fit
// (a catalogue number past 339,999, a drag term past 1e9).
struct TleLines {
    std::string line1, line2;
};
std::optional<TleLines> FormatTle(const Tle& tle);

}  // namespace virelo
