// The main of the suites whose models are QObjects: a QCoreApplication (no
// display) lives for the whole run, so queued calls, timers and signal spies
// work; tests process its events while they wait.
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
