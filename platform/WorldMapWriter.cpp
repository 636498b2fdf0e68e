/*
 * Runs map drawings one at a time on Qt's global thread pool and reports each outcome through a
 * queued call to the owner, which emits written or failed. Request either starts a job or keeps it
 * as the single waiting one. Finished clears busy_ and then starts the waiting job. Each worker
 * holds a shared pointer to the owner's address, which the destructor clears under a process-wide
 * mutex, so a worker that ends after its owner is gone reports nothing.
 */
#include "platform/WorldMapWriter.h"

#include "platform/WorldMap.h"

#include <QMetaObject>
#include <QThreadPool>

#include <exception>
#include <mutex>

namespace virelo {

namespace {

std::mutex& OwnerMutex()
{
    static std::mutex m;
    return m;
}

}  // namespace

WorldMapWriter::WorldMapWriter(QObject* parent) : QObject(parent), self_(std::make_shared<WorldMapWriter*>(this)) {}

WorldMapWriter::~WorldMapWriter()
{
    // Taking the mutex the worker holds while it reads the pointer and queues its call means that
    // call is queued either before the owner is cleared or not at all.
    std::lock_guard lock(OwnerMutex());
    *self_ = nullptr;
}

void WorldMapWriter::Request(const QString& path, double lat, double lon, const QDateTime& utc)
{
    Job job{path, lat, lon, utc};
    if (busy_) {
        // Any job already waiting is dropped, so after the current drawing only the newest request
        // runs.
        waiting_ = std::make_unique<Job>(std::move(job));
        return;
    }
    Run(std::move(job));
}

void WorldMapWriter::Run(Job job)
{
    busy_ = true;
    auto self = self_;
    QThreadPool::globalInstance()->start([self, job] {
        QString error;
        try {
            WriteWorldMapBmp(job.path, job.lat, job.lon, job.utc);
        } catch (const std::exception& e) {
            error = QString::fromStdString(e.what());
        }
        // The lock covers both the check and the queuing, so the destructor cannot clear the
        // pointer between them.
        std::lock_guard lock(OwnerMutex());
        if (WorldMapWriter* owner = *self)
            QMetaObject::invokeMethod(owner, [owner, path = job.path, error] { owner->Finished(path, error); },
                                      Qt::QueuedConnection);
    });
}

void WorldMapWriter::Finished(const QString& path, const QString& error)
{
    busy_ = false;
    if (error.isEmpty()) emit written(path);
    else emit failed(error);
    if (waiting_) {
        Job next = std::move(*waiting_);
        waiting_.reset();
        Run(std::move(next));
    }
}

}  // namespace virelo
