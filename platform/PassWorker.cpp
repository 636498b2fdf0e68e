#include "platform/PassWorker.h"

#include <QThreadPool>

#include <cstdio>

namespace virelo {

namespace {

using namespace std::chrono_literals;

// How finely the first pass is drawn across the sky.
constexpr auto kPathStep = 10s;

}  // namespace

std::string PassQuery::Key() const
{
    char numbers[200];
    std::snprintf(numbers, sizeof numbers, "%.17g %.17g %.17g %.17g %d %lld %zu %lld", observer.latitudeDeg,
                  observer.longitudeDeg, observer.heightM, options.minElevationDeg,
                  static_cast<int>(options.refraction), static_cast<long long>(options.scanStep.count()),
                  options.maxEvaluations, static_cast<long long>(span.count()));
    return tle.line1 + "\n" + tle.line2 + "\n" + numbers;
}

PassAnswer SearchPasses(const PassQuery& query, const std::atomic<bool>& cancel)
{
    PassAnswer answer;
    answer.key = query.Key();
    answer.from = query.from;
    const Sgp4 model(query.tle);
    PassOptions options = query.options;
    options.cancel = &cancel;
    const PassSearch search = FindPasses(model, query.observer, query.from, query.from + query.span, options);
    answer.cut = search.stop == PassSearchStop::Budget;
    Sgp4::Resume resume;
    for (const Pass& p : search.passes) {
        // A pass cut off by the end of the search is planned again in full
        // from the next search, not ended half way.
        if (p.upAtEnd && !answer.spans.empty()) break;
        answer.spans.push_back({p.aos, p.los, p.maxElevationDeg});
        const Look look = LookAt(model, query.observer, p.aos, options.refraction, &resume);
        // A satellite the model cannot place is below every horizon.
        answer.aosAzimuths.push_back(look.error == Sgp4Error::None ? look.angles.azimuthDeg : 0);
    }
    if (!search.passes.empty() && !cancel.load())
        for (const TrackPoint& p : PassTrack(model, query.observer, search.passes.front(), kPathStep, options.refraction))
            answer.path.push_back({p.azimuthDeg, p.elevationDeg});
    return answer;
}

PassWorker::PassWorker(QObject* parent) : QObject(parent), pool_(new QThreadPool(this))
{
    // One thread for what the window shows, one for what a tracker needs.
    pool_->setMaxThreadCount(2);
}

PassWorker::~PassWorker()
{
    for (const auto& job : running_)
        if (job) job->cancel = true;
    pool_->clear();
    pool_->waitForDone();
}

bool PassWorker::Pending(Channel channel, const std::string& key) const
{
    return running_[channel] && running_[channel]->key == key;
}

void PassWorker::Request(Channel channel, PassQuery query)
{
    if (running_[channel]) running_[channel]->cancel = true;
    auto job = std::make_shared<Job>();
    job->key = query.Key();
    running_[channel] = job;
    pool_->start([this, channel, job, query = std::move(query)] {
        if (job->cancel) return;
        auto answer = std::make_shared<const PassAnswer>(SearchPasses(query, job->cancel));
        if (job->cancel) return;
        // Posted to this object's thread; the destructor waits for this
        // function, so the object is still there to post to.
        QMetaObject::invokeMethod(
            this,
            [this, channel, job, answer] {
                if (running_[channel] != job) return;
                running_[channel].reset();
                answers_[channel] = answer;
                emit found(channel);
            },
            Qt::QueuedConnection);
    });
}

}  // namespace virelo
