#pragma once
// Window suites share one display, and with it one input focus: a window that
// another suite shows meanwhile takes it. A window that must be active asks
// again until it is, rather than once.
#include <QElapsedTimer>
#include <QTest>
#include <QWidget>

#include "ShellTestSupport.h"

namespace orvanta::test {

/// Activates `window` and waits until it is the active window, asking again
/// every half second (at most patientWaitMilliseconds in all).
inline bool activateAndWait(QWidget* window) {
    QElapsedTimer clock;
    clock.start();
    do {
        window->activateWindow();
        if (QTest::qWaitForWindowActive(window, 500)) return true;
    } while (clock.elapsed() < patientWaitMilliseconds);
    return false;
}

} // namespace orvanta::test
