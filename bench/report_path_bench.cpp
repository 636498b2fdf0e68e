// Cost of one valid position report: the receive procedure, turn control,
// reloading the map, drawing heading (and target) lines, and scheduling the
// repaint, for maps of several sizes and depths.
//
//   cached    the map control as shipped (decoded map reused while the file
//             is unchanged; only the visible 400 x 400 is decoded)
//   plain     the straightforward way: read and decode the whole file with
//             Qt's image reader at every report

#include "tests/support/manual_timer.h"
#include "platform/MapImage.h"
#include "bench/bench_support.h"
#include "core/error.h"
#include "core/builtin_rotator.h"
#include "core/map_view.h"
#include "core/rotator_session.h"

#include <QApplication>
#include <QPainter>

#include <benchmark/benchmark.h>

namespace {

using namespace virelo;

class MemoryPort : public SerialPort {
public:
    std::string queue;
    int ReadStr(std::string& text, int count) override
    {
        text = queue.substr(0, static_cast<std::size_t>(count));
        queue.erase(0, text.size());
        return static_cast<int>(text.size());
    }
    void TransmitChar(char) override {}
    void ClearBuffer(bool input, bool) override
    {
        if (input) queue.clear();
    }
};

class PlainCanvas : public MapCanvas {
public:
    int ControlWidth() const override { return 400; }
    int ControlHeight() const override { return 400; }
    void LoadMap(const std::string& path) override
    {
        if (!picture.load(QString::fromStdString(path), "BMP")) throw Error("Bitmap image is not valid");
    }
    void DrawLine(int x0, int y0, int x1, int y1, std::uint32_t rgb, int width, LinePattern) override
    {
        QPainter p(&picture);
        p.setPen(QPen(QColor::fromRgb(rgb), width));
        p.drawLine(x0, y0, x1, y1);
    }
    QImage picture;
};

enum Mode { kCached, kPlain };

void BM_Report(benchmark::State& state)
{
    const int size = static_cast<int>(state.range(0));
    const int bpp = static_cast<int>(state.range(1));
    const auto mode = static_cast<Mode>(state.range(2));
    MemoryPort port;
    MapImage control;
    control.resize(400, 400);
    PlainCanvas plain;
    MapCanvas& canvas = mode == kPlain ? static_cast<MapCanvas&>(plain) : control;
    auto owned = std::make_unique<BuiltinRotator>(port);
    BuiltinRotator& rotator = *owned;
    RotatorSession session(std::move(owned), std::make_unique<ManualTimer>());
    MapView map(canvas);
    map.Show(session);
    map.MapPath = bench::MapFile(size, bpp);
    session.TurnToWhole(300);  // heading and target line, the dearer case
    int azimuth = 40;
    for (auto _ : state) {
        azimuth = azimuth == 40 ? 41 : 40;
        port.queue = std::to_string(azimuth + 1000).substr(1) + '\r';
        rotator.ReceiveReport();
    }
    if (session.CurrentAzimuth != azimuth) state.SkipWithError("report not handled");
    state.SetLabel(mode == kCached ? "cached" : "plain");
}

BENCHMARK(BM_Report)
    ->ArgNames({"size", "bpp", "mode"})
    ->ArgsProduct({{400, 2000, 6000}, {8, 24}, {kCached, kPlain}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
