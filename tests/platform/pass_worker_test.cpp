// Pass searches on the worker thread: answers come back on the asking
// thread, a newer request supersedes an older one, and the worker goes
// away without waiting for a search nobody needs any more.

#include "platform/PassWorker.h"

#include "tests/support/iss_elements.h"
#include "tests/support/qt_wait.h"

#include <QElapsedTimer>
#include <QThread>

#include <limits>

#include <gtest/gtest.h>

namespace virelo {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;

PassQuery Query(std::string_view line1, std::string_view line2, TrackTime from)
{
    const TleParse p = ParseTle("", line1, line2);
    EXPECT_TRUE(p.ok) << p.problem;
    PassQuery query;
    query.tle = p.tle;
    query.observer = {55.77, 37.62, 150};
    query.from = from;
    return query;
}

TEST(PassWorker, ANewerRequestSupersedesTheOlder)
{
    PassWorker worker;
    std::vector<int> found;
    QThread* answeredOn = nullptr;
    QObject::connect(&worker, &PassWorker::found, [&](int channel) {
        found.push_back(channel);
        answeredOn = QThread::currentThread();
    });
    PassQuery query = Query(test_samples::kIss1, test_samples::kIss2, {});
    const TrackTime epoch = query.tle.epoch;
    query.from = epoch;
    worker.Request(PassWorker::Shown, query);
    query.from = epoch + 6h;
    worker.Request(PassWorker::Shown, query);
    EXPECT_TRUE(worker.Pending(PassWorker::Shown, query.Key()));
    EXPECT_FALSE(worker.Busy(PassWorker::Tracked));
    ASSERT_TRUE(WaitUntil([&] { return !found.empty(); }, 30000));
    Settle();
    EXPECT_EQ(found, std::vector<int>{PassWorker::Shown});
    EXPECT_EQ(answeredOn, QThread::currentThread());
    const auto answer = worker.Answer(PassWorker::Shown);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->from, epoch + 6h);
    EXPECT_EQ(answer->key, query.Key());
    ASSERT_FALSE(answer->spans.empty());
    EXPECT_EQ(answer->aosAzimuths.size(), answer->spans.size());
    EXPECT_FALSE(answer->path.empty());
    EXPECT_FALSE(worker.Busy(PassWorker::Shown));
    EXPECT_EQ(worker.Answer(PassWorker::Tracked), nullptr);
}

// A geostationary satellite over 18 years with no budget: far more than a
// few seconds of work, given up as soon as the worker goes.
TEST(PassWorker, GoingAwayStopsASearchAtOnce)
{
    PassQuery query = Query("1 28626U 05008A   06176.46683397 -.00000205  00000-0  10000-3 0  2190",
                            "2 28626   0.0019 286.9433 0000335  13.7918  55.6504  1.00270176  4891", {});
    query.from = query.tle.epoch;
    query.span = std::chrono::hours(18 * 365 * 24);
    query.options.maxEvaluations = std::numeric_limits<std::size_t>::max();
    bool answered = false;
    QElapsedTimer clock;
    {
        PassWorker worker;
        QObject::connect(&worker, &PassWorker::found, [&] { answered = true; });
        worker.Request(PassWorker::Tracked, query);
        Pump(100);
        clock.start();
    }
    EXPECT_LT(clock.elapsed(), 2000) << "ms to go away";
    Settle();
    EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace virelo
