// Results that must come out the same from every build: the Linux one (g++,
// glibc) and the Windows one (mingw-w64, scripts/windows-core.sh). Both use
// 80-bit x87 long doubles, but each has its own maths library; the heading
// and target lines and the azimuth under a click must still land on the same
// bits, and what the operator reads under the pointer on the same text. The
// expected values were computed by the Linux build; a change to the
// conversions that moves them shows here, with the new digest in the message.
#include "core/geodesy.h"
#include "core/geometry.h"
#include "core/locator.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string_view>

namespace virelo {
namespace {

// FNV-1a, 64 bits, over each value's bytes, least significant first.
class Digest {
public:
    void Add(float v) { AddBytes(std::bit_cast<std::uint32_t>(v), 4); }
    void Add(std::int32_t v) { AddBytes(static_cast<std::uint32_t>(v), 4); }
    void Add(std::string_view text)
    {
        for (const char c : text) AddBytes(static_cast<unsigned char>(c), 1);
        AddBytes(0xff, 1);  // no text holds this byte: ends each one
    }
    std::uint64_t Value() const { return value_; }

private:
    void AddBytes(std::uint64_t bits, int count)
    {
        for (int i = 0; i < count; ++i, bits >>= 8) {
            value_ ^= bits & 0xff;
            value_ *= 0x100000001b3u;
        }
    }
    std::uint64_t value_ = 0xcbf29ce484222325u;
};

TEST(SameOnEveryBuild, HeadingLinePointsToTheLastBit)
{
    const struct {
        std::int32_t azimuth;
        float x, y;
    } cases[] = {
        {0, 0x1.9p+7f, 0x1.4p+4f},
        {1, 0x1.96486ap+7f, 0x1.40704ap+4f},
        {10, 0x1.ce836ap+7f, 0x1.6bc0fp+4f},
        {45, 0x1.47477cp+8f, 0x1.22e214p+6f},
        {89, 0x1.7bf8fcp+8f, 0x1.89b796p+7f},
        {90, 0x1.7cp+8f, 0x1.9p+7f},
        {135, 0x1.47477cp+8f, 0x1.47477ap+8f},
        {180, 0x1.9p+7f, 0x1.7cp+8f},
        {225, 0x1.22e214p+6f, 0x1.47477cp+8f},
        {269, 0x1.40704ap+4f, 0x1.96486ap+7f},
        {300, 0x1.60ec64p+5f, 0x1.b8p+6f},
        {359, 0x1.89b796p+7f, 0x1.40704ap+4f},
        {400, 0x1.3bb3a8p+8f, 0x1.f0e56p+5f},
        {-359, 0x1.96486ap+7f, 0x1.40704ap+4f},
        // Angles of millions of radians, which each maths library reduces to
        // one turn its own way.
        {100000, 0x1.6bc0bp+4f, 0x1.517cc4p+7f},
        {2147483647, 0x1.5c42b4p+8f, 0x1.2e1292p+8f},
        {-2147483647 - 1, 0x1.5a74e2p+8f, 0x1.30a4fep+8f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.azimuth);
        MapGeometry g;
        const MapPoint p = PointFromAzimuth(g, c.azimuth, 400, 400);
        EXPECT_EQ(p.x, c.x);
        EXPECT_EQ(p.y, c.y);
    }

    Digest sweep;
    for (std::int32_t azimuth = -720; azimuth <= 1080; ++azimuth) {
        for (const int size : {400, 401, 640}) {
            MapGeometry g;
            const MapPoint p = PointFromAzimuth(g, azimuth, size, size);
            sweep.Add(p.x);
            sweep.Add(p.y);
        }
    }
    EXPECT_EQ(sweep.Value(), 0xac14e69e3534e4c9u) << std::hex << "azimuths -720..1080 on three control sizes: " << sweep.Value();
}

TEST(SameOnEveryBuild, AzimuthUnderEveryPixelOfTheControl)
{
    Digest all;
    for (int x = -50; x < 450; ++x) {
        for (int y = -50; y < 450; ++y) {
            MapGeometry g;
            UpdateCentre(g, 400, 400);
            g.TargetX = static_cast<float>(x);
            g.TargetY = static_cast<float>(y);
            all.Add(AzimuthFromTarget(g));
        }
    }
    EXPECT_EQ(all.Value(), 0xefe0c4359dd4e720u) << std::hex << "pixels -50..449 both ways: " << all.Value();
}

// The geodesy's doubles come from each platform's sin, cos, atan2 and asin
// and may differ in their last bits; the whole degrees, kilometres and
// locator shown for each pixel must not.
TEST(SameOnEveryBuild, PointerReadoutOverTheWholeMap)
{
    const struct {
        const char* station;
        std::uint64_t digest;
    } cases[] = {
        {"KO85ts", 0x8061394df8b8b195u},
        {"QF56od", 0x88ee41fb35e24635u},
    };
    for (const auto& c : cases) {
        LatLon station;
        ASSERT_TRUE(LocatorToLatLon(c.station, station));
        const AzimuthalMap map = AzimuthalMap::ForControl(station);
        Digest all;
        for (int x = 0; x < 400; ++x)
            for (int y = 0; y < 400; ++y) all.Add(PointerReadout(PointUnderPixel(map, x, y)));
        EXPECT_EQ(all.Value(), c.digest) << std::hex << c.station << ": " << all.Value();
    }
}

}  // namespace
}  // namespace virelo
