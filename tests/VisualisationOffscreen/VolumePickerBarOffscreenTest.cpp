// The volume bar on the offscreen platform over a model that has not scanned
// anything yet.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QScrollArea>
#include <QTest>

#include "ShellTestSupport.h"
#include "Visualisation/VolumePickerBar.h"

namespace orvanta::test {
namespace {

TEST(VolumePickerBarOffscreen, BeforeAnyScanItAsksForALocationAndOffersNoNavigation) {
    // The suite chooses the offscreen platform before its application is made.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    ModelEnvironment env;
    ScriptedScanner scanner;
    auto model = env.makeModel(scanner.function());
    ui::VolumePickerBar bar(*model);
    bar.resize(1000, 60);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    // The volume listing gives the model an account of the volume before any
    // scan; with nothing scanned the bar shows none.
    ASSERT_TRUE(waitUntil([&] { return model->reconciliation().has_value(); }));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();

    ASSERT_TRUE(bar.placeholderLabel()->isVisible());
    EXPECT_EQ(bar.placeholderLabel()->text(), QStringLiteral("Select a volume or folder to scan"));
    EXPECT_FALSE(bar.breadcrumbArea()->isVisible());
    EXPECT_TRUE(bar.breadcrumbEntries().empty());
    EXPECT_FALSE(bar.upButton()->isEnabled());
    EXPECT_FALSE(bar.backButton()->isEnabled());
    EXPECT_FALSE(bar.forwardButton()->isEnabled());
    EXPECT_FALSE(bar.accountingRow()->isVisible());
    EXPECT_FALSE(bar.networkBadge()->isVisible());
    // The settings are there before a scan too.
    EXPECT_TRUE(bar.sizePicker()->isVisible());
    EXPECT_TRUE(bar.splitButton()->isVisible());
}

} // namespace
} // namespace orvanta::test
