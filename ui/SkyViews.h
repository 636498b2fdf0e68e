#pragma once

#include "core/rotator.h"

#include <QWidget>

#include <optional>
#include <vector>

namespace virelo {

// The elevation of an az/el rotator as a quarter circle from the horizon to
// the zenith (a half circle for rotators that turn over the top, 0..180):
// the antenna's elevation in red, where it was sent in blue.
class ElevationGauge : public QWidget {
    Q_OBJECT
public:
    explicit ElevationGauge(QWidget* parent = nullptr);

    void SetRange(double minimum, double maximum);
    void SetElevation(std::optional<double> elevation);
    void SetTarget(std::optional<double> target);
    std::optional<double> Elevation() const { return elevation_; }
    std::optional<double> Target() const { return target_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double minimum_ = 0, maximum_ = 90;
    std::optional<double> elevation_, target_;
};

// The sky of the station seen from below: the zenith in the middle, the
// horizon at the rim, north up and east to the right. It shows the path of
// the tracked object (its pass, or where the Moon or the Sun goes), the
// object now (yellow), where the antenna points (red) and where it was sent
// (blue).
class SkyPlot : public QWidget {
    Q_OBJECT
public:
    explicit SkyPlot(QWidget* parent = nullptr);

    void SetPath(std::vector<AzEl> path);
    void SetObject(std::optional<AzEl> object);
    void SetAntenna(std::optional<AzEl> antenna);
    void SetTarget(std::optional<AzEl> target);
    const std::vector<AzEl>& Path() const { return path_; }
    std::optional<AzEl> Object() const { return object_; }
    std::optional<AzEl> Antenna() const { return antenna_; }

    // Where a direction lies in the widget (for tests and drawing).
    QPointF PointOf(AzEl direction) const;

    QSize sizeHint() const override;
    int heightForWidth(int width) const override { return width; }
    bool hasHeightForWidth() const override { return true; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<AzEl> path_;
    std::optional<AzEl> object_, antenna_, target_;
};

}  // namespace virelo
