/*
 * Checks the pass search over a whole satellite catalogue, using synthetic orbits from a fixed
 * start time. The search with bounded steps is compared with the plain scan. CataloguePassSearch
 * is driven in slices from two threads, and its table is checked against separate searches for
 * each object. The tests also cover cancelling and FilterPasses narrowing a hand-made table. Run
 * hands out objects until none remain or Cancel is called. Passes, Failures and CurrentProgress
 * report the shared result afterwards.
 */
#include "core/catalogue_passes.h"

#include "tests/support/synthetic_orbits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace virelo {
namespace {

using namespace std::chrono_literals;

const UtcTime kCatalogueStart = std::chrono::sys_days{std::chrono::year{2026} / 12 / 18} + 6h;

double SecondsApart(UtcTime a, UtcTime b) { return std::fabs(std::chrono::duration<double>(a - b).count()); }

// Passes long enough or high enough that no search may miss them; the
// shortest grazes depend on where the samples fall.
bool Clear(const Pass& p, double minElevation)
{
    // Skipped passes are both shorter than 10 s and peak less than 0.5° above the minimum. With a
    // minimum of 10°, a 6 s pass peaking at 10.3° is skipped, while one peaking at 10.6° is
    // compared.
    return SecondsApart(p.los, p.aos) >= 10 || p.maxElevationDeg >= minElevation + 0.5;
}

// Over a made-up catalogue of every kind of orbit, two stations and two
// minimum elevations, the search with bounded steps finds the very passes
// of the plain half-minute scan, to the millisecond.
TEST(CataloguePasses, BoundedStepsFindWhatThePlainScanFinds)
{
    const auto catalogue = test_samples::SyntheticCatalogue(240, kCatalogueStart, 7);
    const Observer stations[] = {{55.75, 37.62, 150}, {-33.9, 151.2, 20}};
    int compared = 0;
    for (const auto& set : catalogue) {
        const Sgp4 model(set.tle);
        for (const Observer& o : stations)
            for (double minElevation : {0.0, 10.0}) {
                PassOptions plain, bounded;
                plain.minElevationDeg = bounded.minElevationDeg = minElevation;
                bounded.boundedSteps = true;
                const PassSearch a = NextPasses(model, o, kCatalogueStart, plain);
                const PassSearch b = NextPasses(model, o, kCatalogueStart, bounded);
                SCOPED_TRACE(set.tle.name + " from " + std::to_string(o.latitudeDeg) + ", minimum " +
                             std::to_string(minElevation));
                ASSERT_EQ(a.error, b.error);
                // The match is made in both directions. Every clear pass of either search must
                // appear in the other, so neither may miss a pass nor add one. If several AOS
                // times lie within 10 ms, the last match is kept.
                for (const auto* one : {&a, &b}) {
                    const auto* other = one == &a ? &b : &a;
                    for (const Pass& p : one->passes) {
                        if (!Clear(p, minElevation)) continue;
                        const Pass* match = nullptr;
                        for (const Pass& q : other->passes)
                            if (SecondsApart(p.aos, q.aos) < 0.01) match = &q;
                        ASSERT_NE(match, nullptr) << "a pass at " << p.aos.time_since_epoch().count();
                        EXPECT_LT(SecondsApart(p.los, match->los), 0.01);
                        EXPECT_NEAR(p.maxElevationDeg, match->maxElevationDeg, 1e-3);
                        EXPECT_EQ(p.upAtStart, match->upAtStart);
                        EXPECT_EQ(p.upAtEnd, match->upAtEnd);
                        ++compared;
                    }
                }
            }
    }
    // Stops the test from passing on an empty comparison, for example if every pass had been
    // skipped as unclear.
    EXPECT_GT(compared, 2000);
}

// Two threads share the work and together find what a search per object
// finds; the table comes sorted; progress counts every object.
TEST(CataloguePasses, WorkersShareTheCatalogueAndTheTableIsSorted)
{
    const auto catalogue = test_samples::SyntheticCatalogue(150, kCatalogueStart, 11);
    std::vector<CatalogueObject> objects;
    for (std::size_t i = 0; i < catalogue.size(); ++i) objects.push_back({catalogue[i].tle, i % 3});
    const Observer moscow{55.75, 37.62, 150};
    PassOptions options;
    options.minElevationDeg = 5;
    CataloguePassSearch search(objects, moscow, kCatalogueStart, 24h, options);
    EXPECT_EQ(search.CurrentProgress().done, 0u);
    EXPECT_EQ(search.CurrentProgress().total, objects.size());
    // In slices, as a worker reporting progress would run it.
    std::size_t byFirst = 0, bySecond = 0;
    // Run(7) returns how many objects that slice finished, and 0 once none are left. Both loops
    // therefore end, and their sum must equal the object count: no object is searched twice or
    // dropped.
    std::thread first([&] {
        while (std::size_t n = search.Run(7)) byFirst += n;
    });
    std::thread second([&] {
        while (std::size_t n = search.Run(7)) bySecond += n;
    });
    first.join();
    second.join();
    EXPECT_EQ(byFirst + bySecond, objects.size());
    EXPECT_TRUE(search.Finished());

    const std::vector<CataloguePass> table = search.Passes();
    std::size_t expected = 0;
    // The reference search for each object uses bounded steps, and AOS and LOS are compared
    // exactly. The table must therefore hold the very times that search gives, not merely close
    // ones.
    options.boundedSteps = true;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const PassSearch alone = NextPasses(Sgp4(objects[i].elements), moscow, kCatalogueStart, options);
        expected += alone.passes.size();
        // k walks the object's own passes in order while the sorted table is scanned. The table's
        // entries for one object must come in the same order as that object's own search returns
        // them.
        std::size_t k = 0;
        for (const CataloguePass& p : table)
            if (p.object == i) {
                ASSERT_LT(k, alone.passes.size());
                EXPECT_EQ(p.pass.aos, alone.passes[k].aos);
                EXPECT_EQ(p.pass.los, alone.passes[k].los);
                ++k;
            }
    }
    // Each table entry matched a reference pass, so equal totals show the table has no extra
    // passes either.
    EXPECT_EQ(table.size(), expected);
    EXPECT_GT(table.size(), 300u);
    for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LE(table[i - 1].pass.aos, table[i].pass.aos);
    for (const CataloguePass& p : table) {
        EXPECT_GE(p.pass.maxElevationDeg, 5.0);
        EXPECT_LE(p.pass.aos, p.pass.los);
    }
    EXPECT_TRUE(search.Failures().empty());
}

TEST(CataloguePasses, CancelStopsEveryWorker)
{
    const auto catalogue = test_samples::SyntheticCatalogue(400, kCatalogueStart, 3);
    std::vector<CatalogueObject> objects;
    for (const auto& s : catalogue) objects.push_back({s.tle, 0});
    CataloguePassSearch search(objects, {55.75, 37.62, 150}, kCatalogueStart, 24h);
    // Objects are taken in index order. After one slice of five and a cancel, progress stays at 5,
    // later runs return 0, and only objects 0 to 4 have passes in the table.
    EXPECT_EQ(search.Run(5), 5u);
    search.Cancel();
    EXPECT_EQ(search.Run(), 0u);
    EXPECT_FALSE(search.Finished());
    EXPECT_EQ(search.CurrentProgress().done, 5u);
    for (const CataloguePass& p : search.Passes()) EXPECT_LT(p.object, 5u);

    // Cancelled from another thread while two run: both return soon, with
    // what they finished kept.
    CataloguePassSearch busy(objects, {55.75, 37.62, 150}, kCatalogueStart, 24h);
    std::thread a([&] { busy.Run(); }), b([&] { busy.Run(); });
    while (busy.CurrentProgress().done < 10) std::this_thread::yield();
    busy.Cancel();
    a.join();
    b.join();
    EXPECT_LT(busy.CurrentProgress().done, objects.size());
    EXPECT_GE(busy.CurrentProgress().done, 10u);
}

// The operator narrows the table by name or number, by height, and to what
// starts soon; passes over are dropped as time goes by.
TEST(CataloguePasses, FilterNarrowsTheTable)
{
    auto object = [](const std::string& name, int number) {
        CatalogueObject o;
        o.elements.name = name;
        o.elements.catalogNumber = number;
        return o;
    };
    const std::vector<CatalogueObject> objects = {object("ISS (ZARYA)", 25544), object("AO-91", 43017),
                                                  object("RS-44", 44909)};
    auto pass = [](std::size_t object, int aosMinutes, int losMinutes, double top) {
        CataloguePass p;
        p.object = object;
        p.pass.aos = kCatalogueStart + std::chrono::minutes(aosMinutes);
        p.pass.los = kCatalogueStart + std::chrono::minutes(losMinutes);
        p.pass.maxElevationDeg = top;
        return p;
    };
    const std::vector<CataloguePass> table = {pass(0, -20, -10, 60), pass(1, -5, 5, 12), pass(2, 10, 22, 45),
                                              pass(0, 90, 100, 8), pass(1, 200, 212, 70)};
    const UtcTime now = kCatalogueStart;
    auto objectsOf = [&](const CatalogueFilter& f) {
        std::vector<std::size_t> out;
        for (const CataloguePass& p : FilterPasses(table, objects, f))
            out.push_back(p.object * 1000 + static_cast<std::size_t>((p.pass.aos - kCatalogueStart) / 1min + 100));
        return out;
    };
    // In each filter, the name matches parts of the name or the catalogue number, ignoring case
    // and surrounding spaces. The second value is the lowest top elevation allowed. The third is a
    // window in minutes after now. The fourth drops passes already over at that time: with it, the
    // ISS pass ending at minute -10 (key 80) is gone. The 120-minute case with a 10° minimum keeps
    // 1095 and 2110 only, because 190 peaks at 8° and 1300 starts at minute 200.
    const struct {
        CatalogueFilter filter;
        std::vector<std::size_t> expected;  // object * 1000 + AOS minute + 100
    } cases[] = {
        {{}, {80, 1095, 2110, 190, 1300}},
        {{"iss", -90, std::nullopt, now}, {190}},
        {{" Zarya ", -90, std::nullopt, std::nullopt}, {80, 190}},
        {{"4490", -90, std::nullopt, now}, {2110}},
        {{"", 40, std::nullopt, now}, {2110, 1300}},
        {{"", -90, 15.0, now}, {1095, 2110}},
        {{"", 10, 120.0, now}, {1095, 2110}},
        {{"нет такого", -90, std::nullopt, now}, {}},
    };
    // Output order follows the table's AOS order, so each expected list is written in that order.
    for (const auto& c : cases) EXPECT_EQ(objectsOf(c.filter), c.expected) << c.filter.name;
}

}  // namespace
}  // namespace virelo
