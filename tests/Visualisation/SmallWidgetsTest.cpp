// The shared small widgets: accent colours that follow the palette, the info
// button's popover, and the tip banner, read back as users see them (names,
// layout, pixels).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QStyle>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

#include "Visualisation/ContextualTipBanner.h"
#include "Visualisation/DuviAdaptiveColor.h"
#include "Visualisation/InfoPopoverButton.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {
namespace {

// Starts from the style's standard palette and darkens just the window and text roles; the other
// roles, such as the highlight, keep their standard values.
QPalette darkPalette() {
    QPalette palette = QApplication::style()->standardPalette();
    palette.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    palette.setColor(QPalette::WindowText, QColor(0xf0, 0xf0, 0xf0));
    palette.setColor(QPalette::Base, QColor(0x18, 0x18, 0x18));
    palette.setColor(QPalette::Text, QColor(0xf0, 0xf0, 0xf0));
    return palette;
}

/// Puts the application palette back after a test that switches it.
struct PaletteGuard {
    // Read when the guard is constructed, so it must exist before the test sets its own palette.
    QPalette saved = QApplication::palette();
    ~PaletteGuard() { QApplication::setPalette(saved); }
};

/// `over` with `color` at `opacity` on top.
QColor composited(const QColor& color, double opacity, const QColor& over) {
    // Plain source-over blending for one channel: 250 at 0.08 over 32 gives 20 + 29.44, rounded to
    // 49.
    const auto mix = [opacity](int top, int bottom) { return qRound(top * opacity + bottom * (1 - opacity)); };
    return QColor(mix(color.red(), over.red()), mix(color.green(), over.green()), mix(color.blue(), over.blue()));
}

::testing::AssertionResult near(const QColor& actual, const QColor& expected, int tolerance = 2) {
    // Each channel is compared by itself and the limit is inclusive, so the default accepts a
    // difference of 2, which absorbs rounding in the painting. Alpha is not compared.
    if (std::abs(actual.red() - expected.red()) <= tolerance && std::abs(actual.green() - expected.green()) <= tolerance &&
        std::abs(actual.blue() - expected.blue()) <= tolerance) {
        return ::testing::AssertionSuccess();
    }
    // Returning a result instead of a bool lets EXPECT_TRUE print both colours in the failure
    // message.
    return ::testing::AssertionFailure() << actual.name().toStdString() << " is not within " << tolerance << " of "
                                         << expected.name().toStdString();
}

TEST(DuviAdaptiveColor, EachMemberResolvesToItsTripleForTheAppearance) {
    struct Case {
        const char* name;
        // A reference, so the table works on the shared member itself and not on a copy of it.
        const AdaptiveColor& color;
        RGBTriple light;
        RGBTriple dark;
    };
    const Case cases[] = {
        {"positive", DuviAdaptiveColor::positive(), {0.08, 0.43, 0.20}, {0.36, 0.85, 0.48}},
        {"warning", DuviAdaptiveColor::warning(), {0.55, 0.30, 0.02}, {0.98, 0.72, 0.32}},
        {"danger", DuviAdaptiveColor::danger(), {0.68, 0.14, 0.14}, {0.98, 0.50, 0.48}},
        {"info", DuviAdaptiveColor::info(), {0.06, 0.36, 0.68}, {0.44, 0.76, 1.00}},
        {"teal", DuviAdaptiveColor::teal(), {0.05, 0.40, 0.46}, {0.36, 0.82, 0.86}},
        {"purple", DuviAdaptiveColor::purple(), {0.42, 0.18, 0.64}, {0.78, 0.60, 0.98}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto expectTriple = [](const QColor& color, RGBTriple triple) {
            // QColor keeps 16 bits per channel, so 0.43 comes back slightly off; 1e-4 covers that
            // step but is far finer than one eight-bit level.
            EXPECT_NEAR(color.redF(), triple.red, 1e-4);
            EXPECT_NEAR(color.greenF(), triple.green, 1e-4);
            EXPECT_NEAR(color.blueF(), triple.blue, 1e-4);
            EXPECT_EQ(color.alphaF(), 1.0f);
        };
        expectTriple(c.color.resolved(Appearance::light), c.light);
        expectTriple(c.color.resolved(Appearance::dark), c.dark);
        // An undecided appearance falls back to the light value.
        expectTriple(c.color.resolved(Appearance::undecided), c.light);
    }
    // Each member is made once: every call hands out the same colour.
    EXPECT_EQ(&DuviAdaptiveColor::info(), &DuviAdaptiveColor::info());
    // The eight-bit values the main window's warning text is drawn in.
    EXPECT_EQ(DuviAdaptiveColor::warning().resolved(Appearance::light).rgb(), qRgb(140, 77, 5));
    // The fractions times 255, rounded: 0.98 gives 250, 0.72 gives 184 and 0.32 gives 82.
    EXPECT_EQ(DuviAdaptiveColor::warning().resolved(Appearance::dark).rgb(), qRgb(250, 184, 82));
}

TEST(DuviAdaptiveColor, TheAppearanceIsReadFromThePalette) {
    // standardPalette() belongs to the current style, so the style is fixed first to make the
    // palette the same on every platform.
    QApplication::setStyle(QStringLiteral("Fusion"));
    EXPECT_EQ(appearanceOf(QApplication::style()->standardPalette()), Appearance::light);
    EXPECT_EQ(appearanceOf(darkPalette()), Appearance::dark);
    // Resolving by palette must give the same result as reading the appearance from it and
    // resolving by that.
    EXPECT_EQ(DuviAdaptiveColor::info().resolved(darkPalette()), DuviAdaptiveColor::info().resolved(Appearance::dark));
    // The window's shared tints are these accents.
    EXPECT_EQ(tintColor(Tint::warning, darkPalette()), DuviAdaptiveColor::warning().resolved(Appearance::dark));
    EXPECT_EQ(tintColor(Tint::teal, QApplication::style()->standardPalette()),
              DuviAdaptiveColor::teal().resolved(Appearance::light));
}

// Gives each test a light Fusion look and an empty host window. Tests add widgets to column first
// and then call showHost(), so the layout is complete when geometry and pixels are read.
class SmallWidgetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        QApplication::setStyle(QStringLiteral("Fusion"));
        // The palette comes from the style just set, so the order of these two calls matters.
        QApplication::setPalette(QApplication::style()->standardPalette());
        host = std::make_unique<QWidget>();
        host->resize(520, 240);
        // The host owns the layout and the widgets added to it; column is only a way to reach it.
        column = new QVBoxLayout(host.get());
    }

    void showHost() {
        host->show();
        // Geometry and popovers need a window that is really on screen. An ASSERT in a helper
        // returns from the helper alone, so the calling test carries on after a failure here.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    }

    // Declared first, so it saves the palette before SetUp changes it and restores it after the
    // host and its widgets are destroyed.
    PaletteGuard palette;
    std::unique_ptr<QWidget> host;
    QVBoxLayout* column = nullptr;
};

// Used both as the input and as the expected text. Its length matters: a one-line text would not
// show whether the popover grows with wrapped lines.
const QString volumeExplanation = QStringLiteral(
    "Shows how your drive accounts for its space: scanned unique blocks, shared clones, purgeable space, the Trash "
    "and immediately free space. This sentence is long so that it wraps over several lines of the popover.");

TEST_F(SmallWidgetsTest, InfoButtonOpensItsExplanationAndShowsWhetherItIsOpen) {
    // No hint is passed, which is why the popover must later have no infoHint child.
    auto* button = new InfoPopoverButton(QStringLiteral("Volume Space Accounting"), volumeExplanation, std::nullopt,
                                         DuviAdaptiveColor::info());
    column->addWidget(button, 0, Qt::AlignLeft);
    column->addStretch();
    showHost();
    EXPECT_EQ(button->accessibleName(), "Volume Space Accounting info");
    EXPECT_TRUE(button->toolTip().contains("Volume Space Accounting: click for plain-English explanation"));
    const QColor accent = DuviAdaptiveColor::info().resolved(Appearance::light);
    EXPECT_EQ(button->iconColor(), accent);

    QTest::mouseClick(button, Qt::LeftButton);
    QFrame* popover = button->popover();
    ASSERT_NE(popover, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popover));
    EXPECT_EQ(popover->width(), InfoPopoverButton::popoverWidth);
    // Compares in global coordinates, because the popover is a window of its own: its top may not
    // lie above the button's lower edge.
    EXPECT_GE(popover->geometry().top(), button->mapToGlobal(QPoint(0, button->height())).y()) << "placed under the button";
    // The parts are found by object name, so renaming them in the widget breaks these lookups.
    EXPECT_EQ(popover->findChild<QLabel*>("infoTitle")->text(), "Volume Space Accounting");
    auto* explanation = popover->findChild<QLabel*>("infoExplanation");
    EXPECT_EQ(explanation->text(), volumeExplanation);
    // heightForWidth() is the height the wrapped text needs at the label's actual width; anything
    // less would cut off its last lines.
    EXPECT_GE(explanation->height(), explanation->heightForWidth(explanation->width())) << "the whole text shows";
    EXPECT_EQ(popover->findChild<QWidget*>("infoHint"), nullptr);
    // While the popover is open the icon takes the palette's highlight colour in place of the
    // accent.
    EXPECT_EQ(button->iconColor(), button->palette().color(QPalette::Highlight));

    // Escape closes it; the icon returns to the accent.
    QTest::keyClick(popover, Qt::Key_Escape);
    // Polls instead of checking once, since the closing may need a turn of the event loop.
    QTRY_VERIFY(!button->isPresented());
    EXPECT_EQ(button->iconColor(), accent);

    // A click elsewhere closes it too.
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(button->isPresented());
    // The position is relative to the popover, so (-40, -40) lies outside it. The event still goes
    // to the popover because an open popup receives the clicks made outside it.
    QTest::mouseClick(button->popover(), Qt::LeftButton, {}, QPoint(-40, -40));
    QTRY_VERIFY(!button->isPresented());
    EXPECT_EQ(button->iconColor(), accent);
}

// Covers the three states of the optional hint: an empty string must behave like an absent one,
// without leaving an empty green box.
TEST_F(SmallWidgetsTest, OnlyANonEmptyHintShowsTheGreenHintBox) {
    struct Case {
        const char* name;
        std::optional<QString> hint;
        bool showsBox;
    };
    const Case cases[] = {
        {"absent", std::nullopt, false},
        {"empty", QString(), false},
        {"given", QStringLiteral("Open Cleanup Basket to reclaim caches safely."), true},
    };
    showHost();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh button for each case, destroyed at the end of the pass, so no popover carries
        // over into the next.
        InfoPopoverButton button(QStringLiteral("Purgeable"), QStringLiteral("Space the system can free."), c.hint);
        button.show();
        button.click();
        ASSERT_TRUE(button.isPresented());
        // findChild() returns null when there is no such child, so the pointer itself tells
        // whether the box was built.
        QWidget* box = button.popover()->findChild<QWidget*>("infoHint");
        EXPECT_EQ(box != nullptr, c.showsBox);
        if (box != nullptr) {
            // Relies on the hint's text being the last label created in the box; a label added
            // after it would be read instead.
            EXPECT_TRUE(box->findChildren<QLabel*>().last()->text() == *c.hint);
            QFrame* popover = button.popover();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(popover));
            const QImage picture = popover->grab().toImage();
            // The picture is in device pixels while widget positions are logical. At a ratio of 2
            // the point (3, 10) is read at (6, 20).
            const qreal ratio = picture.devicePixelRatio();
            // Three points in from the left edge at half height, where the plain fill shows rather
            // than text or a border, then converted to popover coordinates because the whole
            // popover was grabbed.
            const QPoint inside = box->mapTo(popover, QPoint(3, box->height() / 2));
            const QColor background = popover->palette().color(QPalette::Window);
            EXPECT_TRUE(near(picture.pixelColor(inside * ratio),
                             composited(SystemColor::green().resolved(popover->palette()), 0.08, background)));
        }
        // The button closes what it opened.
        button.click();
        EXPECT_FALSE(button.isPresented());
    }
}

TEST_F(SmallWidgetsTest, DismissedTipTakesNoSpaceAndTheCallerDecidesWhenItHides) {
    auto* spacer = new QWidget;
    spacer->setFixedHeight(20);
    // Created already dismissed, so it must be hidden from the start without setDismissed() being
    // called.
    auto* dismissed = new ContextualTipBanner(QStringLiteral("tip.safety"), QStringLiteral("lightbulb.fill"),
                                              QStringLiteral("Safety first"), QStringLiteral("Stage items before deleting."),
                                              std::nullopt, true, [] {});
    // A separate holder lets the tip's share of the height be measured apart from the rest of the
    // window.
    auto* holder = new QWidget;
    auto* stack = new QVBoxLayout(holder);
    stack->setContentsMargins(0, 0, 0, 0);
    // The spacing makes a leftover gap visible: if the hidden tip still counted, the holder would
    // ask for at least 26 points instead of the spacer's 20.
    stack->setSpacing(6);
    stack->addWidget(dismissed);
    stack->addWidget(spacer);
    column->addWidget(holder);

    // Captured by reference in the callback below, so it has to outlive the click.
    int dismissals = 0;
    auto* banner = new ContextualTipBanner(QStringLiteral("tip.safety"), QStringLiteral("lightbulb.fill"),
                                           QStringLiteral("Safety first"), QStringLiteral("Stage items before deleting."),
                                           std::nullopt, false, [&dismissals] { ++dismissals; });
    column->addWidget(banner);
    column->addStretch();
    showHost();

    EXPECT_FALSE(dismissed->isVisible());
    EXPECT_EQ(holder->sizeHint().height(), 20);
    EXPECT_EQ(banner->tipID(), "tip.safety");
    EXPECT_EQ(banner->dismissButton()->accessibleName(), "Dismiss Safety first tip");
    EXPECT_EQ(banner->dismissButton()->toolTip(), "Dismiss tip (can re-enable in Settings)");
    // The click must only run the callback. Hiding is left to the caller, which does it through
    // setDismissed().
    QTest::mouseClick(banner->dismissButton(), Qt::LeftButton);
    EXPECT_EQ(dismissals, 1);
    EXPECT_TRUE(banner->isVisible()) << "the banner waits for the caller";
    banner->setDismissed(true);
    EXPECT_FALSE(banner->isVisible());
    // Dismissal can be undone: the same banner comes back without being rebuilt.
    banner->setDismissed(false);
    EXPECT_TRUE(banner->isVisible());
}

TEST_F(SmallWidgetsTest, BannerPaintsItsTintAndFollowsAPaletteSwitch) {
    auto* banner = new ContextualTipBanner(QStringLiteral("tip.space"), QStringLiteral("info.circle.fill"),
                                           QStringLiteral("Free space"), QStringLiteral("Free space shows as grey tiles."),
                                           DuviAdaptiveColor::warning(), false, [] {});
    column->addWidget(banner);
    column->addStretch();
    showHost();

    // Grabs the banner and checks the fill and the outline against the tint blended over the
    // window colour. The palette is read at call time, so the same check serves both themes.
    const auto expectTint = [banner](Appearance appearance) {
        const QImage picture = banner->grab().toImage();
        const qreal ratio = picture.devicePixelRatio();
        const QColor tint = DuviAdaptiveColor::warning().resolved(appearance);
        const QColor window = banner->palette().color(QPalette::Window);
        const int middle = banner->width() / 2;
        // With the dark values, red 250 over a window red of 32 gives 49 for the fill at 0.08 and
        // 80 for the outline at 0.22, far enough apart for a tolerance of 2.
        EXPECT_TRUE(near(picture.pixelColor(QPoint(middle, 3) * ratio), composited(tint, 0.08, window))) << "inside";
        EXPECT_TRUE(near(picture.pixelColor(QPoint(middle, 0) * ratio), composited(tint, 0.22, window))) << "outline";
        // The left edge is read at half height, away from the corners.
        EXPECT_TRUE(near(picture.pixelColor(QPoint(0, banner->height() / 2) * ratio), composited(tint, 0.22, window)));
    };
    expectTint(Appearance::light);
    // A theme switch repaints the same banner with the dark value.
    QApplication::setPalette(darkPalette());
    // Lets pending palette and repaint events be handled before the banner is read again.
    QCoreApplication::processEvents();
    EXPECT_EQ(banner->tintColor(), DuviAdaptiveColor::warning().resolved(Appearance::dark));
    expectTint(Appearance::dark);
}

} // namespace
} // namespace orvanta::ui
