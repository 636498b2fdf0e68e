// How rotator workers share Hamlib, watched through a stand-in library: a
// blocked open holds up no other rotator, destroying a rotator never waits
// for its worker, and calls that touch Hamlib's process-wide state never
// overlap, also while controllers are switched.

#include "core/rotator.h"
#include "platform/HamlibLibrary.h"
#include "platform/HamlibRotator.h"
#include "tests/support/qt_wait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

extern "C" {
void fake_hamlib_block_next_open();
void fake_hamlib_release_open();
int fake_hamlib_blocked_in_open();
int fake_hamlib_opened();
int fake_hamlib_most_in_global();
}

namespace virelo {
namespace {

using testing_support::Pump;
using testing_support::WaitUntil;

class Headings : public RotatorEvents {
public:
    int count = 0;
    void HeadingReported(const HeadingReport&) override { ++count; }
    void ReportRejected(const std::string&, std::optional<std::int32_t>) override {}
    void RotatorFault(const std::string&) override {}
    void LinkStateChanged(LinkState, const std::string&) override {}
    void LimitsChanged(const RotatorLimits&) override {}
};

std::unique_ptr<HamlibRotator> Started(Headings& events)
{
    HamlibRotatorOptions o;
    o.model = 1;
    o.idlePoll = std::chrono::milliseconds(20);
    auto rotator = std::make_unique<HamlibRotator>(o);
    rotator->SetEvents(&events);
    rotator->Start();
    return rotator;
}

class HamlibThreadsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        SetHamlibLibraryPath(VIRELO_FAKE_HAMLIB);
        ASSERT_TRUE(HamlibAvailable());
    }
};

TEST_F(HamlibThreadsTest, ABlockedOpenHoldsUpNoOtherRotatorAndItsEndNeverWaits)
{
    Headings blockedEvents, otherEvents;
    fake_hamlib_block_next_open();
    auto blocked = Started(blockedEvents);
    ASSERT_TRUE(WaitUntil([] { return fake_hamlib_blocked_in_open() == 1; }));

    auto other = Started(otherEvents);
    EXPECT_TRUE(WaitUntil([&] { return otherEvents.count >= 3; }, 5000))
        << "the second rotator opened and reported while the first one's open blocked";

    QElapsedTimer clock;
    clock.start();
    blocked.reset();
    const qint64 destroyMs = clock.elapsed();
    EXPECT_EQ(fake_hamlib_blocked_in_open(), 1) << "the worker is still inside Hamlib";
    // Waiting for such a worker (even 200 ms) would freeze the window; the
    // destructor leaves it to end by itself.
    EXPECT_LT(destroyMs, 100);

    fake_hamlib_release_open();
    EXPECT_TRUE(WaitUntil([] { return fake_hamlib_blocked_in_open() == 0; }));
    Pump(100);  // the released worker closes its handle and ends
}

TEST_F(HamlibThreadsTest, ProcessWideCallsNeverOverlapWhileControllersAreSwitched)
{
    Headings events;
    std::unique_ptr<HamlibRotator> current;
    for (int i = 0; i < 20; ++i) {
        auto next = Started(events);  // the new worker starts while the old one ends
        current = std::move(next);
        // Each controller gets as far as its open, however busy the machine.
        ASSERT_TRUE(WaitUntil([&] { return fake_hamlib_opened() > i; }, 5000)) << i;
    }
    current.reset();
    Pump(200);
    EXPECT_EQ(fake_hamlib_opened(), 20);
    EXPECT_EQ(fake_hamlib_most_in_global(), 1);
}

// Each test runs in a process of its own, so Hamlib is not loaded yet here.
TEST(HamlibLibraryTest, ANamedLibraryIsTriedAfterAFailedLoadAndStaysOnceLoaded)
{
    const std::string missing = "/nonexistent/libhamlib.so.4";
    EXPECT_EQ(SetHamlibLibraryPath(missing), HamlibPathChange::Now);
    std::string why;
    EXPECT_FALSE(HamlibAvailable(&why));
    EXPECT_NE(why.find(missing), std::string::npos) << why;
    EXPECT_EQ(HamlibLibraryInUse(), "");

    // A folder names the library under its usual file name.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = QDir(folder.path()).filePath(QString::fromLatin1(HamlibSystemLibrary()));
    ASSERT_TRUE(QFile::link(QStringLiteral(VIRELO_FAKE_HAMLIB), file));
    EXPECT_EQ(SetHamlibLibraryPath(folder.path().toStdString()), HamlibPathChange::Now);
    EXPECT_TRUE(HamlibAvailable(&why)) << why;
    EXPECT_EQ(HamlibLibraryInUse(), file.toStdString());
    EXPECT_TRUE(HamlibLoadedFrom(folder.path().toStdString()));

    // Once loaded it stays: rotators hold handles it made.
    EXPECT_EQ(SetHamlibLibraryPath(folder.path().toStdString()), HamlibPathChange::None);
    EXPECT_EQ(SetHamlibLibraryPath(""), HamlibPathChange::AtRestart);
    EXPECT_FALSE(HamlibLoadedFrom(""));
    EXPECT_EQ(HamlibLibraryInUse(), file.toStdString());
    Headings events;
    auto rotator = Started(events);
    EXPECT_TRUE(WaitUntil([] { return fake_hamlib_opened() == 1; }));
}

}  // namespace
}  // namespace virelo
