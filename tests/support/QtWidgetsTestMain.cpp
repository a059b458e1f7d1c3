// The main of the window suites: GoogleTest reads its arguments first, so
// listing the tests needs no display; then one QApplication lives for the
// whole run (under xvfb-run with the xcb platform in the test script). Counts
// are shown in a pinned en_US locale.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    QApplication application(argc, argv);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    return RUN_ALL_TESTS();
}
