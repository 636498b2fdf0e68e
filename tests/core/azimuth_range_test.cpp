#include "core/azimuth_range.h"

#include <gtest/gtest.h>

#include <cmath>

namespace virelo {
namespace {

struct RangeCase {
    double map;
    std::optional<double> heading;
    double min, max;
    std::optional<double> expected;
};

TEST(ControllerAzimuth, ShortestLegalMoveInsideTheControllersRange)
{
    const RangeCase cases[] = {
        // A plain 0..360 controller: the map azimuth itself, whatever the heading.
        {90, 350, 0, 360, 90},
        {0, 10, 0, 360, 0},
        {360, 10, 0, 360, 0},
        // Overlap 0..450: past north when that is shorter, the long way when not.
        {30, 350, 0, 450, 390},
        {30, 100, 0, 450, 30},
        {100, 400, 0, 450, 100},  // 460 lies beyond the stop
        {80, 400, 0, 450, 440},
        // Centred on north (-180..180): west is -90, south lies on both ends.
        {270, 0, -180, 180, -90},
        {180, 170, -180, 180, 180},
        {180, -170, -180, 180, -180},
        // No heading yet: the direction inside 0..360 when it is legal.
        {30, std::nullopt, 0, 450, 30},
        {270, std::nullopt, -180, 180, -90},
        // A sector controller cannot reach every map azimuth.
        {200, 90, 0, 180, std::nullopt},
        {100, 90, 0, 180, 100},
        // Map azimuths outside 0..360 are folded first.
        {-90, 0, 0, 360, 270},
        {725, 0, 0, 360, 5},
    };
    for (const auto& c : cases) {
        RotatorLimits limits;
        limits.minAzimuth = c.min;
        limits.maxAzimuth = c.max;
        const auto got = ControllerAzimuth(c.map, c.heading, limits);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << "map " << c.map << " range " << c.min << ".." << c.max;
        if (got) {
            EXPECT_DOUBLE_EQ(*got, *c.expected) << "map " << c.map << " heading " << c.heading.value_or(-1);
        }
    }
}

TEST(MapAzimuth, HeadingsFoldIntoTheMapAndTheTextKeepsTheReceivedValue)
{
    const struct {
        double heading;
        std::int32_t map;
        const char* text;
    } cases[] = {
        {123, 123, "Азимут: 123"},  {123.4, 123, "Азимут: 123"}, {359.6, 0, "Азимут: 360"},
        {360, 0, "Азимут: 360"},    {450, 90, "Азимут: 450"},    {-90, 270, "Азимут: -90"},
        {-180, 180, "Азимут: -180"}, {0, 0, "Азимут: 0"},       {-0.4, 0, "Азимут: 0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MapAzimuth(c.heading), c.map) << c.heading;
        EXPECT_EQ(HeadingText(c.heading), c.text) << c.heading;
    }
}

TEST(TravelNotes, OverlapSideAndStopWarnings)
{
    const RotatorLimits overlap{0, 450, 0, 90};
    EXPECT_EQ(OverlapSide(400, overlap), "Перекрытие по часовой: 400°");
    EXPECT_EQ(OverlapSide(30, overlap), "Основной круг: 30°");
    EXPECT_EQ(OverlapSide(-20, {-180, 450, 0, 90}), "Перекрытие против часовой: -20°");
    EXPECT_EQ(OverlapSide(100, {0, 360, 0, 90}), "") << "no overlap, nothing to show";
    EXPECT_EQ(OverlapSide(100, {-180, 180, 0, 90}), "");

    EXPECT_FALSE(StopWarning(200, overlap));
    EXPECT_EQ(StopWarning(447, overlap), "Поворот закончится в 3° от упора (450°)");
    EXPECT_EQ(StopWarning(2, {0, 360, 0, 90}), "Поворот закончится в 2° от упора (0°)");
    EXPECT_EQ(StopWarning(-178, {-180, 180, 0, 90}), "Поворот закончится в 2° от упора (-180°)");
    EXPECT_EQ(StopWarning(460, overlap), "Поворот упрётся в упор блока управления");
    EXPECT_FALSE(StopWarning(std::nan(""), overlap));
}

}  // namespace
}  // namespace virelo
