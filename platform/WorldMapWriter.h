#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <memory>

namespace virelo {

// Draws the station's world map and writes it to its file on a worker
// thread, so a redraw (about 30 to 90 ms) never holds up the window; the
// outcome comes back as a signal on the GUI thread. A request made while one
// is drawn waits and replaces any other waiting one (the latest moment wins).
class WorldMapWriter : public QObject {
    Q_OBJECT
public:
    explicit WorldMapWriter(QObject* parent = nullptr);
    // Returns at once; a drawing under way finishes on its own.
    ~WorldMapWriter() override;

    void Request(const QString& path, double lat, double lon, const QDateTime& utc);
    bool Busy() const { return busy_; }

signals:
    void written(const QString& path);
    void failed(const QString& text);

private:
    struct Job {
        QString path;
        double lat = 0, lon = 0;
        QDateTime utc;
    };
    void Run(Job job);
    void Finished(const QString& path, const QString& error);

    // Lets a worker tell whether this object still exists.
    std::shared_ptr<WorldMapWriter*> self_;
    bool busy_ = false;
    std::unique_ptr<Job> waiting_;
};

}  // namespace virelo
