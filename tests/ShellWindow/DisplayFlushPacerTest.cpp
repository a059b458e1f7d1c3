// The repaint that follows an expose waits for the X server off the GUI
// thread: it is held until the server has caught up, then painted.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <set>

#include "Shell/Window/DisplayFlushPacer.h"

using orvanta::ui::DisplayFlushPacer;

namespace {

class PaintCounter final : public QWidget {
public:
    using QWidget::QWidget;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

// Installed on the window after the pacer, so it sees every update request
// first; it numbers them and notes the first one after an expose.
class Arrivals final : public QObject {
public:
    explicit Arrivals(PaintCounter& child) : child_(child) {}
    int current = 0;
    int firstAfterExpose = 0;
    int paintsWhenHeld = -1;
    bool exposed = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Expose) exposed = true;
        if (event->type() != QEvent::UpdateRequest) return false;
        current += 1;
        if (exposed && firstAfterExpose == 0) {
            firstAfterExpose = current;
            // Marked dirty now: only a later repaint can paint it.
            child_.update();
            paintsWhenHeld = child_.paints;
        }
        return false;
    }

private:
    PaintCounter& child_;
};

// Installed before the pacer: sees the update requests it lets through.
class Passed final : public QObject {
public:
    explicit Passed(const Arrivals& arrivals) : arrivals_(arrivals) {}
    std::set<int> numbers;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::UpdateRequest) numbers.insert(arrivals_.current);
        return false;
    }

private:
    const Arrivals& arrivals_;
};

} // namespace

TEST(DisplayFlushPacer, TheFirstRepaintAfterAnExposeIsHeldUntilTheServerAnswersThenPainted) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "paces X11 windows only";
    QWidget window;
    window.resize(480, 320);
    auto* child = new PaintCounter(&window);
    child->setGeometry(20, 20, 200, 120);
    window.winId();
    Arrivals arrivals(*child);
    Passed passed(arrivals);
    window.installEventFilter(&passed);
    auto* pacer = new DisplayFlushPacer(&window);
    window.installEventFilter(&arrivals);
    window.windowHandle()->installEventFilter(&arrivals);

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    child->update();
    ASSERT_TRUE(QTest::qWaitFor([&] { return arrivals.firstAfterExpose > 0; }));
    EXPECT_EQ(passed.numbers.count(arrivals.firstAfterExpose), 0U) << "the first repaint after the expose went through";
    // Released once the server answered (or at the latest after the longest
    // hold): a repaint then goes through and the dirty child is painted. A
    // second expose, which a busy server may send, is held for once more.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return child->paints > arrivals.paintsWhenHeld && !pacer->holding() && !passed.numbers.empty() &&
                   *passed.numbers.rbegin() > arrivals.firstAfterExpose;
        },
        2 * DisplayFlushPacer::longestHoldMilliseconds + 2000));

    // Repaints that come later, with the server idle, go straight through.
    const int before = child->paints;
    const int arrived = arrivals.current;
    child->update();
    ASSERT_TRUE(QTest::qWaitFor([&] { return child->paints > before; }));
    EXPECT_TRUE(passed.numbers.count(arrived + 1)) << "a repaint long after the expose was held";
}
