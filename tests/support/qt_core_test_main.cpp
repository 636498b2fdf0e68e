// GoogleTest entry for tests of code that runs without windows or a
// display: an event loop of Qt's core only, as `virelo --station` has.
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
