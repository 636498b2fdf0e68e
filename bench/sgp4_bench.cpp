// Satellite computations as the tracking window will use them: one
// propagation (a pointing update), the 24-hour pass list of one satellite,
// and reading a large element file.

#include "core/passes.h"
#include "core/tle.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace std::chrono_literals;

const char* const kIss1 = "1 25544U 98067A   08264.51782528 -.00002182  00000-0 -11606-4 0  2927";
const char* const kIss2 = "2 25544  51.6416 247.4627 0006703 130.5360 325.0288 15.72125391563537";
const char* const kMolniya1 = "1 08195U 75081A   06176.33215444  .00000099  00000-0  11873-3 0   813";
const char* const kMolniya2 = "2 08195  64.1586 279.0717 6877146 264.7651  20.2257  2.00491383225656";
const virelo::Observer kStation{55.77, 37.62, 150};

virelo::Sgp4 Model(const char* l1, const char* l2) { return virelo::Sgp4(virelo::ParseTle("", l1, l2).tle); }

// Near-earth, a day after the epoch.
void BM_PropagateLowOrbit(benchmark::State& state)
{
    const virelo::Sgp4 iss = Model(kIss1, kIss2);
    double minutes = 1440;
    for (auto _ : state) {
        benchmark::DoNotOptimize(iss.Propagate(minutes));
        minutes += 1e-3;
    }
}
BENCHMARK(BM_PropagateLowOrbit);

// Deep space with the half-day resonance integrated from the epoch: a week
// old element set (14 half-day steps), as the tracking window would use it.
void BM_PropagateMolniyaWeekOld(benchmark::State& state)
{
    const virelo::Sgp4 molniya = Model(kMolniya1, kMolniya2);
    double minutes = 7 * 1440;
    for (auto _ : state) {
        benchmark::DoNotOptimize(molniya.Propagate(minutes));
        minutes += 1e-3;
    }
}
BENCHMARK(BM_PropagateMolniyaWeekOld);

// The same satellite with elements 2,000 days old: one propagation
// integrates 4,000 half-day steps from the epoch.
void BM_PropagateMolniya2000DaysOld(benchmark::State& state)
{
    const virelo::Sgp4 molniya = Model(kMolniya1, kMolniya2);
    double minutes = 2000 * 1440;
    for (auto _ : state) {
        benchmark::DoNotOptimize(molniya.Propagate(minutes));
        minutes += 1e-3;
    }
}
BENCHMARK(BM_PropagateMolniya2000DaysOld)->Unit(benchmark::kMicrosecond);

void BM_LookAngles(benchmark::State& state)
{
    const virelo::Sgp4 iss = Model(kIss1, kIss2);
    auto t = iss.Elements().epoch + 24h;
    for (auto _ : state) {
        benchmark::DoNotOptimize(virelo::LookAt(iss, kStation, t));
        t += 1ms;
    }
}
BENCHMARK(BM_LookAngles);

void BM_NextPasses24h(benchmark::State& state)
{
    const virelo::Sgp4 iss = Model(kIss1, kIss2);
    for (auto _ : state) benchmark::DoNotOptimize(virelo::NextPasses(iss, kStation, iss.Elements().epoch));
}
BENCHMARK(BM_NextPasses24h)->Unit(benchmark::kMillisecond);

// The tracking window's search for such old deep-space elements (it runs on
// a worker thread; this is how long the table waits).
void BM_NextPasses24hMolniya2000DaysOld(benchmark::State& state)
{
    const virelo::Sgp4 molniya = Model(kMolniya1, kMolniya2);
    const auto from = molniya.Elements().epoch + 2000 * 24h;
    for (auto _ : state) benchmark::DoNotOptimize(virelo::NextPasses(molniya, kStation, from));
}
BENCHMARK(BM_NextPasses24hMolniya2000DaysOld)->Unit(benchmark::kMillisecond);

// A file the size of CelesTrak's active-satellites list.
void BM_ReadTleFile10000(benchmark::State& state)
{
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += std::string("ISS (ZARYA)\r\n") + kIss1 + "\r\n" + kIss2 + "\r\n" + kMolniya1 + "\n" + kMolniya2 + "\n";
    for (auto _ : state) benchmark::DoNotOptimize(virelo::ParseTleFile(text));
}
BENCHMARK(BM_ReadTleFile10000)->Unit(benchmark::kMillisecond);

// The largest element file the tracking window reads (16 MB: some 115,000
// two-line sets), parsed on the window's thread.
void BM_ReadTleFile16MB(benchmark::State& state)
{
    std::string text;
    while (text.size() + 142 <= 16u << 20) text += std::string(kIss1) + "\n" + kIss2 + "\n";
    for (auto _ : state) benchmark::DoNotOptimize(virelo::ParseTleFile(text));
}
BENCHMARK(BM_ReadTleFile16MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
