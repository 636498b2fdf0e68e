// Turns the GSHHG binned netCDF files (Debian's gmt-gshhg-low) into the
// compact tables of platform/Coastlines.h, as C++ source.
//
//   make_coastlines NCDUMP binned_GSHHS_c.nc binned_border_c.nc OUTPUT.cpp
//
// The files are read through `ncdump` (netcdf-bin), whose text form (CDL)
// lists every variable as "name = v, v, ... ;" after the "data:" line.
//
// The binned layout (as GMT reads it): the Earth is cut into square bins of
// Bin_size_in_minutes, N_bins_in_360_longitude_range to a row, rows from the
// north down. Bin b has its south-west corner at lon = (b % nx) * size,
// lat = 90 - (b / nx + 1) * size. A bin holds N_segments_in_a_bin segments
// from Id_of_first_segment_in_a_bin; a segment holds points from
// Id_of_first_point_in_a_segment, each an unsigned 16-bit offset from the
// bin's south-west corner in units of size / 65535.
// Shore segment info word: bits 0-2 exit side, 3-5 entry side (0 south,
// 1 east, 2 north, 3 west, 4 = a whole polygon inside the bin), 6-8 level,
// bits 9 and up the number of points. Level 6 marks Antarctica's grounding
// line, an alternative to its ice front (kept); Embedded_ANT_flag marks
// the ice-front pieces, whose level is land.
// Border segments carry their point count and level in separate arrays.
//
// A coastline crossing bins is cut into one segment per bin; every cut lies
// exactly on a shared bin edge, so in whole-Earth units (bin column * 65535
// + offset) the exit of one piece is the entry of the next piece of the same
// polygon (Id_of_GSHHS_ID). Chaining the pieces gives back whole polygons,
// which can be filled without the bin-corner bookkeeping GMT does per bin.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string& message)
{
    std::fprintf(stderr, "make_coastlines: %s\n", message.c_str());
    std::exit(1);
}

std::string ShellQuote(const std::string& s)
{
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

std::string RunNcdump(const std::string& ncdump, const std::string& file)
{
    const std::string command = ShellQuote(ncdump) + " " + ShellQuote(file);
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) Fail("cannot run " + command);
    std::string text;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    if (pclose(pipe) != 0) Fail(command + " failed");
    return text;
}

// The values of one variable from the data section of a CDL text.
std::vector<long long> Values(const std::string& cdl, const std::string& name)
{
    const std::size_t data = cdl.find("\ndata:\n");
    if (data == std::string::npos) Fail("no data section");
    const std::string key = "\n " + name + " = ";
    const std::size_t at = cdl.find(key, data);
    if (at == std::string::npos) Fail("no variable " + name);
    std::vector<long long> out;
    const char* p = cdl.c_str() + at + key.size();
    for (;;) {
        while (*p == ' ' || *p == '\n' || *p == '\t' || *p == ',') ++p;
        if (*p == ';') break;
        char* end = nullptr;
        const long long v = std::strtoll(p, &end, 10);
        if (end == p) Fail("bad value in " + name);
        out.push_back(v);
        p = end;
        // Real-valued variables are never read; a fraction would be a misuse.
        if (*p == '.' || *p == 'e') Fail(name + " is not an integer variable");
    }
    return out;
}

struct Grid {
    long long binSize = 0;  // minutes
    long long nx = 0;
    long long units() const { return nx * 65535; }  // whole-Earth width in point units
};

Grid ReadGrid(const std::string& cdl)
{
    Grid g;
    g.binSize = Values(cdl, "Bin_size_in_minutes").at(0);
    g.nx = Values(cdl, "N_bins_in_360_longitude_range").at(0);
    if (g.binSize <= 0 || g.nx <= 0 || g.nx * g.binSize != 360 * 60) Fail("unexpected bin grid");
    return g;
}

struct Point {
    long long x, y;  // whole-Earth units from (0 E, 90 S)
};

struct Line {
    std::vector<Point> points;
    int level = 0;
};

// Whole-Earth units to 1/100 degree, longitude in -18000..17999.
std::pair<int, int> Centidegrees(const Grid& g, const Point& p)
{
    const double unit = g.binSize / 60.0 / 65535.0 * 100.0;
    long long lon = std::llround(p.x * unit);
    lon = ((lon + 18000) % 36000 + 36000) % 36000 - 18000;
    const long long lat = std::llround(p.y * unit) - 9000;
    return {static_cast<int>(lon), static_cast<int>(lat)};
}

struct Table {
    std::vector<int> points;  // lon, lat pairs
    std::vector<long long> starts{0};
    std::vector<int> levels;
};

void Append(Table& t, const Grid& g, const Line& line, bool closed)
{
    std::vector<std::pair<int, int>> pts;
    for (const Point& p : line.points) {
        const auto c = Centidegrees(g, p);
        if (pts.empty() || pts.back() != c) pts.push_back(c);
    }
    if (closed && pts.size() > 1 && pts.front() == pts.back()) pts.pop_back();
    if (pts.size() < (closed ? 3u : 2u)) return;
    for (const auto& [lon, lat] : pts) {
        t.points.push_back(lon);
        t.points.push_back(lat);
    }
    t.starts.push_back(static_cast<long long>(t.points.size() / 2));
    t.levels.push_back(line.level);
}

struct Segment {
    std::vector<Point> points;
    int level, entry, exit;
    long long polygon;
};

Table ReadShores(const std::string& cdl)
{
    const Grid g = ReadGrid(cdl);
    const auto firstSeg = Values(cdl, "Id_of_first_segment_in_a_bin");
    const auto nSeg = Values(cdl, "N_segments_in_a_bin");
    const auto info = Values(cdl, "Embedded_npts_levels_exit_entry_for_a_segment");
    const auto firstPoint = Values(cdl, "Id_of_first_point_in_a_segment");
    const auto polygonId = Values(cdl, "Id_of_GSHHS_ID");
    const auto antarctic = Values(cdl, "Embedded_ANT_flag");
    const auto dx = Values(cdl, "Relative_longitude_from_SW_corner_of_bin");
    const auto dy = Values(cdl, "Relative_latitude_from_SW_corner_of_bin");
    if (firstSeg.size() != nSeg.size() || info.size() != firstPoint.size() ||
        info.size() != polygonId.size() || info.size() != antarctic.size() || dx.size() != dy.size())
        Fail("shore arrays disagree in length");
    const long long rows = static_cast<long long>(nSeg.size()) / g.nx;

    std::vector<Segment> segs;
    for (std::size_t b = 0; b < nSeg.size(); ++b) {
        const long long col = static_cast<long long>(b) % g.nx;
        const long long rowFromSouth = rows - 1 - static_cast<long long>(b) / g.nx;
        for (long long s = firstSeg[b]; s < firstSeg[b] + nSeg[b]; ++s) {
            const long long word = info.at(s);
            Segment seg;
            seg.exit = static_cast<int>(word & 7);
            seg.entry = static_cast<int>((word >> 3) & 7);
            seg.level = static_cast<int>((word >> 6) & 7);
            seg.polygon = polygonId.at(s);
            if (seg.level == 6) continue;  // Antarctic grounding line: the ice front is drawn
            if (antarctic.at(s)) seg.level = 1;
            const long long n = word >> 9;
            for (long long k = 0; k < n; ++k) {
                const long long i = firstPoint.at(s) + k;
                const long long ux = static_cast<std::uint16_t>(dx.at(i));
                const long long uy = static_cast<std::uint16_t>(dy.at(i));
                seg.points.push_back({(col * 65535 + ux) % g.units(), rowFromSouth * 65535 + uy});
            }
            if (!seg.points.empty()) segs.push_back(std::move(seg));
        }
    }

    Table t;
    std::map<std::tuple<long long, long long, long long>, std::size_t> byStart;
    for (std::size_t i = 0; i < segs.size(); ++i) {
        const Segment& s = segs[i];
        if (s.entry == 4) {
            Append(t, g, {s.points, s.level}, true);
            continue;
        }
        byStart[{s.polygon, s.points.front().x, s.points.front().y}] = i;
    }
    std::vector<bool> used(segs.size(), false);
    int broken = 0;
    for (std::size_t i = 0; i < segs.size(); ++i) {
        if (segs[i].entry == 4 || used[i]) continue;
        Line line{{}, segs[i].level};
        std::size_t at = i;
        bool closed = false;
        while (!used[at]) {
            used[at] = true;
            const Segment& s = segs[at];
            line.points.insert(line.points.end(), s.points.begin(), s.points.end());
            const Point end = s.points.back();
            auto next = byStart.find({s.polygon, end.x, end.y});
            // A piece ending on the antimeridian continues at longitude 0 units.
            if (next == byStart.end() && end.x == g.units())
                next = byStart.find({s.polygon, 0, end.y});
            if (next == byStart.end()) break;
            at = next->second;
        }
        // Back at the first piece's start (a polygon merely touching a bin
        // edge may have two pieces starting at one point: either closes it).
        const Point first = line.points.front(), last = line.points.back();
        closed = at == i || (first.x == last.x && first.y == last.y);
        if (!closed) {
            ++broken;
            continue;
        }
        Append(t, g, line, true);
    }
    if (broken) Fail(std::to_string(broken) + " shore polygons do not close");
    return t;
}

Table ReadBorders(const std::string& cdl)
{
    const Grid g = ReadGrid(cdl);
    const auto firstSeg = Values(cdl, "Id_of_first_segment_in_a_bin");
    const auto nSeg = Values(cdl, "N_segments_in_a_bin");
    const auto nPoints = Values(cdl, "N_points_for_a_segment");
    const auto level = Values(cdl, "Hierarchial_level_of_a_segment");
    const auto firstPoint = Values(cdl, "Id_of_first_point_in_a_segment");
    const auto dx = Values(cdl, "Relative_longitude_from_SW_corner_of_bin");
    const auto dy = Values(cdl, "Relative_latitude_from_SW_corner_of_bin");
    const long long rows = static_cast<long long>(nSeg.size()) / g.nx;
    Table t;
    for (std::size_t b = 0; b < nSeg.size(); ++b) {
        const long long col = static_cast<long long>(b) % g.nx;
        const long long rowFromSouth = rows - 1 - static_cast<long long>(b) / g.nx;
        for (long long s = firstSeg[b]; s < firstSeg[b] + nSeg[b]; ++s) {
            Line line{{}, static_cast<int>(level.at(s))};
            for (long long k = 0; k < nPoints.at(s); ++k) {
                const long long i = firstPoint.at(s) + k;
                line.points.push_back({col * 65535 + static_cast<std::uint16_t>(dx.at(i)),
                                       rowFromSouth * 65535 + static_cast<std::uint16_t>(dy.at(i))});
            }
            Append(t, g, line, false);
        }
    }
    return t;
}

void WriteArray(std::ostream& out, const char* type, const std::string& name, const auto& values)
{
    out << "const " << type << " " << name << "[] = {";
    std::size_t column = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (column++ % 16 == 0) out << "\n   ";
        out << ' ' << values[i] << ',';
    }
    out << "\n};\n";
}

void WriteTable(std::ostream& out, const std::string& name, const Table& t)
{
    WriteArray(out, "std::int16_t", name + "Points", t.points);
    WriteArray(out, "std::int32_t", name + "Starts", t.starts);
    WriteArray(out, "std::uint8_t", name + "Levels", t.levels);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: make_coastlines NCDUMP SHORES.nc BORDERS.nc OUTPUT.cpp\n");
        return 2;
    }
    const Table shores = ReadShores(RunNcdump(argv[1], argv[2]));
    const Table borders = ReadBorders(RunNcdump(argv[1], argv[3]));

    std::ostringstream out;
    out << "// Generated by make_coastlines from " << argv[2] << " and " << argv[3] << ".\n"
        << "// GSHHG (Wessel and Smith), LGPL-3+.\n"
        << "#include \"platform/Coastlines.h\"\n\n"
        << "namespace virelo::coastlines {\n\nnamespace {\n\n";
    WriteTable(out, "shore", shores);
    WriteTable(out, "border", borders);
    out << "\n}  // namespace\n\n"
        << "const LineTable kShores = {shorePoints, shoreStarts, shoreLevels, " << shores.levels.size() << "};\n"
        << "const LineTable kBorders = {borderPoints, borderStarts, borderLevels, " << borders.levels.size()
        << "};\n\n}  // namespace virelo::coastlines\n";

    const std::string temp = std::string(argv[4]) + ".tmp";
    {
        std::ofstream file(temp, std::ios::binary);
        file << out.str();
        if (!file.flush()) Fail(std::string("cannot write ") + temp);
    }
    if (std::rename(temp.c_str(), argv[4]) != 0) Fail(std::string("cannot write ") + argv[4]);
    std::fprintf(stderr, "make_coastlines: %zu shore polygons (%zu points), %zu border lines (%zu points)\n",
                 shores.levels.size(), shores.points.size() / 2, borders.levels.size(), borders.points.size() / 2);
    return 0;
}
