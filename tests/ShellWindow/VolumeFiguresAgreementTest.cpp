// One reading of a volume whose file system reserves many blocks, shown by
// every view that shows its used space: the welcome card, the volume bar of
// the explorer, "Why Dova Is Full", "Ghost & APFS" and the menu-bar monitor.
// They all show the same used bytes, and none counts the reserved blocks as
// used or as system space.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>

#include <cstdlib>

#include "Diagnostics/Window/GhostSpacePanel.h"
#include "Diagnostics/Window/SystemDataBreakdownPanel.h"
#include "History/Window/MenuBarMonitorView.h"
#include "Monitoring/SystemDataInspector.h"
#include "Shell/Window/AnalyzerWorkspace.h"
#include "Shell/Window/WelcomeDashboard.h"
#include "Visualisation/VolumePickerBar.h"
#include "Visualisation/VolumeSpaceAccounting.h"
#include "Visualisation/WindowStyle.h"
#include "VolumeProbeSupport.h"
#include "WindowTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;

namespace {

constexpr std::int64_t GB = 1'000'000'000;

/// "/" as statvfs reads it: 271 GB in all, 195 GB in free blocks of which
/// 27 GB are available to users, so 168 GB are reserved and 76 GB used.
VolumeProbe reservedHeavyProbe() { return duvi::test::rootOnlyProbe({271 * GB, 27 * GB, false, 195 * GB}); }

/// A picture of the widget for a look by eye, with ORV_TEST_PICTURE_DIR set.
void picture(QWidget& widget, const char* name) {
    if (const char* folder = std::getenv("ORV_TEST_PICTURE_DIR")) {
        widget.grab().save(QString::fromLocal8Bit(folder) + "/" + name + ".png");
    }
}

QString visibleText(const QWidget* root, const QString& objectName) {
    const auto* label = root->findChild<QLabel*>(objectName);
    return label ? label->text() : QStringLiteral("<missing>");
}

} // namespace

TEST_F(WindowTest, EveryViewShowsTheUsedSpaceOfOneReadingAndReservedBlocksApart) {
    const VolumeProbe probe = reservedHeavyProbe();
    const std::vector<VolumeInfo> volumes = VolumeInfo::discoverVolumes(false, probe);
    ASSERT_EQ(volumes.size(), 1u);
    const VolumeInfo& disk = volumes.front();
    ASSERT_EQ(disk.usedBytes, 76 * GB);
    ASSERT_EQ(disk.reservedBytes, 168 * GB);
    const QString used = ui::byteText(76 * GB);

    // A model of this machine: the one volume, no deleted-but-open files, and
    // a System Data inspection that reads the volume through the same probe
    // and measures 20 GB of caches.
    window.reset();
    model.reset();
    WorkspaceServices services = env.services(scanner.function());
    services.volumes.discoverVolumes = [volumes](bool) { return volumes; };
    services.diagnostics.scanUnlinkedOpenFiles = [](std::size_t) { return std::vector<UnlinkedOpenFile>{}; };
    services.diagnostics.inspectDevToolOpportunities = [](auto&&...) { return std::vector<DevToolOpportunity>{}; };
    services.diagnostics.inspectSystemData = [probe](const SystemDataInspector::InspectOptions& options, std::stop_token) {
        SystemDataReport report;
        report.volumeLayers = SystemDataInspector::measureVolumeSpaceLayers(options.volume, "/", probe);
        report.accountedBloatBytes = 20 * GB;
        return report;
    };
    model = env.makeModel(std::move(services));
    window = std::make_unique<ui::MainWorkspaceView>(*model);
    window->resize(1280, 820);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(waitUntil([&] { return model->activeVolume().has_value(); }));

    // The welcome card and the menu-bar monitor, before any scan.
    settle();
    const auto& cards = window->analyzer()->dashboard()->volumeGrid()->cards();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(visibleText(cards[0], QStringLiteral("volumeUsed")), QStringLiteral("Used: ") + used);
    EXPECT_EQ(cards[0]->findChild<QProgressBar*>(QStringLiteral("capacityBar"))->value(), 280);  // 76 of 271 GB
    ui::MenuBarMonitorView monitor(*model);
    settle();
    EXPECT_EQ(monitor.findChild<QProgressBar*>()->value(), 280);

    // A scan of "/" with 30 GB of files: the explorer's volume bar.
    TreeBuilder builder("/");
    builder.file(0, "files", 30 * GB);
    installTree(*model, scanner, builder.finish());
    ASSERT_TRUE(waitUntil([&] { return model->leakDetectTask().isPresent() && !model->leakDetectTask().isRunning(); }));
    ASSERT_TRUE(model->reconciliation());
    const VolumeReconciliation& account = *model->reconciliation();
    EXPECT_EQ(account.usedBytes, 76 * GB);
    EXPECT_EQ(account.reservedBytes, 168 * GB);
    EXPECT_EQ(account.otherAndSystemBytes, 76 * GB - account.scannedUniquePhysicalBytes);
    ui::VolumePickerBar bar(*model);
    bar.resize(1100, 70);
    bar.show();
    settle();
    settle();
    EXPECT_TRUE(bar.spaceBar()->accessibleDescription().startsWith(QStringLiteral("Used ") + used));
    ASSERT_FALSE(bar.legendEntries().empty());
    const auto* usedEntry = qobject_cast<const ui::VolumeSpaceLegendDot*>(bar.legendEntries().front());
    ASSERT_NE(usedEntry, nullptr);
    EXPECT_EQ(usedEntry->text(), QStringLiteral("Used ") + used);
    const auto widths = ui::VolumeSpaceBar::segmentWidths(account, 271);
    EXPECT_NEAR(widths[0] + widths[1] + widths[2] + widths[3], 76, 0.01) << "the used segments are the used share";
    EXPECT_NEAR(widths[5], 168, 0.01);
    picture(bar, "volume-bar-reserved");

    // "Ghost & APFS": used and reserved each a row of their own.
    ui::GhostSpacePanel ghost(*model);
    ghost.resize(900, 700);
    ghost.show();
    ghost.refresh();
    ASSERT_NE(ghost.reconciliationBox(), nullptr);
    QStringList rows;
    for (QLabel* figure : ghost.reconciliationBox()->findChildren<QLabel*>(QStringLiteral("figure"))) rows << figure->text();
    const QStringList labels = visibleLabelTexts(ghost.reconciliationBox());
    EXPECT_TRUE(labels.contains(QStringLiteral("Used Space")));
    EXPECT_TRUE(labels.contains(QStringLiteral("Reserved by File System (Neither Used nor Free)")));
    EXPECT_EQ(rows.value(1), used);
    EXPECT_TRUE(rows.contains(ui::byteText(168 * GB)));
    EXPECT_TRUE(rows.contains(ui::byteText(76 * GB - account.scannedUniquePhysicalBytes)));
    picture(ghost, "ghost-reserved");

    // "Why Dova Is Full": system and protected is the used space less what
    // the probes measured, never the reserved blocks.
    ui::SystemDataBreakdownPanel breakdown(*model);
    breakdown.resize(1100, 700);
    breakdown.show();
    ASSERT_TRUE(waitUntil([&] { return model->systemDataReport().has_value(); }));
    breakdown.refresh();
    ASSERT_NE(breakdown.capacityBar(), nullptr);
    const ui::CapacityFigures& figures = breakdown.capacityBar()->figures();
    EXPECT_EQ(figures.used, 76 * GB);
    EXPECT_EQ(figures.reserved, 168 * GB);
    EXPECT_EQ(figures.systemAndProtected, 56 * GB);
    EXPECT_TRUE(visibleText(breakdown.reportState(), QStringLiteral("mountCaption"))
                    .contains(QStringLiteral("Used: ") + used + QStringLiteral(" \u2022 Reserved: ") +
                              ui::byteText(168 * GB)));
    EXPECT_EQ(visibleText(breakdown.reportState(), QStringLiteral("metric_System & Protected")), ui::byteText(56 * GB));
    settle();
    picture(breakdown, "why-full-reserved");
}
