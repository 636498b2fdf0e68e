// The pass table of a whole catalogue: 24 hours of passes of 10,000 made-up
// objects over LEO, MEO, GEO and HEO, searched by two worker threads as the
// program runs it; then 200 of them checked against a scan of every second
// and timed against Skyfield's find_events on the same sets.
//   catalogue_bench [SKYFIELD_SCRIPT]
// Prints a Markdown section for bench/RESULTS.md.

#include "core/catalogue_passes.h"

#include "tests/support/synthetic_orbits.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using namespace virelo;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The day's search starts at midnight UTC plus 6 h. Both the table and the every-second scan cover
// the 24 h from here.
const UtcTime kStart = std::chrono::sys_days{std::chrono::year{2026} / 12 / 18} + 6h;
// These are the same latitude, longitude and height that are passed to the Skyfield script as
// 55.75 37.62 150.
const Observer kStation{55.75, 37.62, 150};
constexpr double kMinElevation = 0;
// kObjects / kChecked = 50, so every 50th object is checked.
constexpr std::size_t kObjects = 10'000, kChecked = 200;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct BrutePass {
    double aos, los, peak;  // seconds from the start; peak above the minimum
};

// Every second of the day: a pass is a run of seconds at or above the minimum.
std::vector<BrutePass> ScanEverySecond(const Sgp4& model)
{
    std::vector<BrutePass> out;
    // One Resume is passed to every LookAt of the scan, over consecutive seconds of the same
    // object.
    Sgp4::Resume resume;
    bool up = false;
    BrutePass p{};
    // The scan runs from second 0 to 86,400 inclusive, which is 86,401 looks covering both ends of
    // the day.
    for (int s = 0; s <= 86'400; ++s) {
        const Look look = LookAt(model, kStation, kStart + std::chrono::seconds(s), Refraction::Off, &resume);
        // A propagation error ends the scan. Passes closed before it are kept, and a pass still
        // open is emitted after the loop.
        if (look.error != Sgp4Error::None) break;
        const double h = look.angles.elevationDeg - kMinElevation;
        if (h >= 0) {
            // The first second at or above the minimum opens a pass with aos = los = that second
            // and peak = its height.
            if (!up) p = {static_cast<double>(s), static_cast<double>(s), h};
            up = true;
            // los is the last second still up, not the first one down. A one-second pass therefore
            // has los == aos, and its length is los − aos + 1.
            p.los = s;
            p.peak = std::max(p.peak, h);
        } else if (up) {
            out.push_back(p);
            up = false;
        }
    }
    if (up) out.push_back(p);
    return out;
}

// Every worker calls Run on the same search object, so the work is split by the search itself. The
// result is the wall-clock seconds until all workers have joined.
double RunSearch(CataloguePassSearch& search, int threads)
{
    const auto t0 = Clock::now();
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) workers.emplace_back([&] { search.Run(); });
    for (auto& w : workers) w.join();
    return Since(t0);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string skyfieldScript = argc > 1 ? argv[1] : "";
    const auto catalogue = test_samples::SyntheticCatalogue(kObjects, kStart, 2026);
    std::vector<CatalogueObject> objects;
    std::map<test_samples::OrbitClass, int> kinds;
    for (const auto& s : catalogue) {
        objects.push_back({s.tle, 0});
        ++kinds[s.kind];
    }
    PassOptions options;
    options.minElevationDeg = kMinElevation;

    // Each timing gets a fresh search object, so the one-thread run repeats the whole search
    // rather than reusing the two-thread results.
    CataloguePassSearch two(objects, kStation, kStart, 24h, options);
    const double twoThreads = RunSearch(two, 2);
    CataloguePassSearch one(objects, kStation, kStart, 24h, options);
    const double oneThread = RunSearch(one, 1);
    const std::vector<CataloguePass> table = two.Passes();
    std::vector<std::vector<Pass>> byObject(objects.size());
    // p.object indexes objects, so the table is grouped per object for the comparison below.
    for (const CataloguePass& p : table) byObject[p.object].push_back(p.pass);

    // The same 200 objects: ours alone, the plain half-minute scan, every
    // second, and Skyfield.
    std::vector<std::size_t> checked;
    // With 10,000 objects this checks indices 0, 50, 100, … 9,950.
    for (std::size_t i = 0; i < kChecked; ++i) checked.push_back(i * (objects.size() / kChecked));
    std::vector<CatalogueObject> sample;
    for (std::size_t i : checked) sample.push_back(objects[i]);
    CataloguePassSearch sampleSearch(sample, kStation, kStart, 24h, options);
    const double oursOnSample = RunSearch(sampleSearch, 1);
    auto t0 = Clock::now();
    // The passes are discarded; only the time of the four-argument NextPasses over the sample is
    // kept.
    for (const auto& o : sample) NextPasses(Sgp4(o.elements), kStation, kStart, options);
    const double plainOnSample = Since(t0);

    int brutePasses = 0, mustFind = 0, missed = 0, extra = 0, found = 0;
    double shortestFound = 1e9;
    std::string missedList;
    t0 = Clock::now();
    for (std::size_t k = 0; k < checked.size(); ++k) {
        const std::size_t i = checked[k];
        const std::vector<BrutePass> brute = ScanEverySecond(Sgp4(objects[i].elements));
        brutePasses += static_cast<int>(brute.size());
        found += static_cast<int>(byObject[i].size());
        // Converts a table pass to seconds from the start and allows one second of slack on each
        // side, because the scan only sees whole seconds. For example, a scanned pass 100..160
        // matches a table pass starting at 160.8, since 160.8 ≤ 161.
        auto overlaps = [&](double aos, double los, const Pass& p) {
            const double a = std::chrono::duration<double>(p.aos - kStart).count();
            const double l = std::chrono::duration<double>(p.los - kStart).count();
            return a <= los + 1 && l >= aos - 1;
        };
        for (const BrutePass& b : brute) {
            // A scanned pass must be found if it spans at least 10 sampled seconds or peaks 0.5
            // degrees above the minimum. For example, aos 100 and los 108 is 9 s, so that pass is
            // required only when its peak reaches 0.5.
            const bool required = b.los - b.aos + 1 >= 10 || b.peak >= 0.5;
            bool hit = false;
            for (const Pass& p : byObject[i]) hit = hit || overlaps(b.aos, b.los, p);
            if (required) ++mustFind;
            if (required && !hit) {
                ++missed;
                missedList += "  " + objects[i].elements.name + " at +" + std::to_string(b.aos) + " s, " +
                              std::to_string(b.los - b.aos + 1) + " s long, peak +" + std::to_string(b.peak) + "\n";
            }
        }
        // A table pass that overlaps no scanned pass is counted as extra. The shortest duration is
        // taken over every table pass of the checked objects.
        for (const Pass& p : byObject[i]) {
            bool hit = false;
            for (const BrutePass& b : brute) hit = hit || overlaps(b.aos, b.los, p);
            if (!hit) ++extra;
            shortestFound = std::min(shortestFound, std::chrono::duration<double>(p.los - p.aos).count());
        }
    }
    const double bruteTime = Since(t0);

    double skyfield = -1;
    int skyfieldRises = 0;
    if (!skyfieldScript.empty()) {
        // The process id in the folder name keeps simultaneous runs from sharing files.
        const auto dir = std::filesystem::temp_directory_path() / ("virelo-catalogue-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        {
            std::ofstream lines(dir / "lines.txt");
            for (const auto& o : sample) lines << o.elements.line1 << "\t" << o.elements.line2 << "\n";
        }
        // The script receives the two-line sets, then latitude, longitude and height, then the
        // start as Unix seconds, 24 hours and the minimum elevation. Its standard output goes to
        // out.txt.
        const std::string command = "/usr/bin/python3 '" + skyfieldScript + "' '" + (dir / "lines.txt").string() +
                                    "' 55.75 37.62 150 " +
                                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                       kStart.time_since_epoch())
                                                       .count()) +
                                    " 24 " + std::to_string(kMinElevation) + " > '" + (dir / "out.txt").string() + "'";
        // Only a zero exit status reads the results. Otherwise skyfield stays −1 and the table
        // prints "not run".
        if (std::system(command.c_str()) == 0) {
            std::ifstream in(dir / "out.txt");
            in >> skyfield;
            int rises, sets;
            while (in >> rises >> sets) skyfieldRises += rises;
        }
        std::filesystem::remove_all(dir);
    }
    int oursRises = 0;
    // Passes already up at the start have no rise, so only those that begin inside the window are
    // counted against Skyfield's rises.
    for (const CataloguePass& p : sampleSearch.Passes()) oursRises += p.pass.upAtStart ? 0 : 1;

    std::printf("## The pass table of a whole catalogue (catalogue_bench)\n\n");
    std::printf("%zu made-up objects (%d LEO, %d MEO, %d GEO, %d HEO, epochs up to 5 days old), next 24 h over\n"
                "55.75 N 37.62 E, minimum elevation %.0f degrees; %zu passes found. Goal: at most 10 s on 2 cores.\n\n",
                objects.size(), kinds[test_samples::OrbitClass::Low], kinds[test_samples::OrbitClass::Medium],
                kinds[test_samples::OrbitClass::Geostationary], kinds[test_samples::OrbitClass::Eccentric],
                kMinElevation, table.size());
    std::printf("| measure | value |\n|---|---|\n");
    std::printf("| %zu objects, 2 worker threads | %.2f s |\n", objects.size(), twoThreads);
    std::printf("| %zu objects, 1 thread | %.2f s |\n", objects.size(), oneThread);
    std::printf("| %zu of them (every %zuth), 1 thread | %.3f s |\n", kChecked, objects.size() / kChecked,
                oursOnSample);
    std::printf("| the same %zu, plain half-minute scan (boundedSteps off) | %.3f s |\n", kChecked, plainOnSample);
    if (skyfield >= 0)
        std::printf("| the same %zu, Skyfield %s find_events | %.2f s (%.0f times ours) |\n", kChecked, "1.45",
                    skyfield, skyfield / oursOnSample);
    else
        std::printf("| the same %zu, Skyfield find_events | not run |\n", kChecked);
    std::printf("| the same %zu, a look every second (%.0f s) | %d passes; %d last 10 s or more or peak 0.5 degrees "
                "or more above the minimum |\n",
                kChecked, bruteTime, brutePasses, mustFind);
    std::printf("| ... of those, missed by the table | %d |\n", missed);
    std::printf("| ... passes in the table for the %zu / rises found by Skyfield / by us | %d / %d / %d |\n", kChecked,
                found, skyfieldRises, oursRises);
    std::printf("| ... passes in the table between two seconds (no second above the minimum) | %d, shortest %.2f s |\n",
                extra, shortestFound);
    if (!missedList.empty()) std::printf("\nMissed:\n%s", missedList.c_str());
    // The exit status is 0 only when no required pass was missed and the two-thread search met its
    // 10 s goal.
    return missed == 0 && twoThreads <= 10 ? 0 : 1;
}
