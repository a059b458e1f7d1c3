// "Export Visual Snapshot..." on the real main window: numbered pictures in
// ORV_SNAPSHOT_DIR in which the treemap is the view's own offscreen render.
#include <QDialog>
#include <QImageReader>
#include <QLineEdit>
#include <QTemporaryDir>

#include "AppTestSupport.h"
#include "Shell/Window/StandardViews.h"
#include "Visualisation/TreemapHostView.h"
#include "Visualisation/WindowSnapshotExporter.h"
#include "WindowActivation.h"

namespace orvanta::test {
namespace {

// Adds nothing to DelegateTest; it only gives these tests a suite name of their own.
class SnapshotExportTest : public DelegateTest {};

TEST_F(SnapshotExportTest, CtrlEWritesNumberedPicturesOfTheWindowWithItsTreemap) {
    ui::registerStandardViews();
    launch();
    TreeBuilder builder("/data");
    const auto folder = builder.dir(duvi::FileTreeArena::rootID, "folder");
    // The sizes rise from 40,000 to 480,000 bytes, so no two of the twelve files are equally
    // large.
    for (int i = 1; i <= 12; ++i) builder.file(folder, "part" + std::to_string(i) + ".bin", 40'000 * i);
    builder.file(duvi::FileTreeArena::rootID, "movie.mkv", 900'000);
    installTree(vm(), scanner, builder.finish());
    mainView()->resize(1100, 720);
    mainView()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(mainView()));

    // The view comes from the exporter's own search, so the picture is later compared with the
    // very view the exporter finds.
    const auto views = ui::WindowSnapshotExporter::findTreemapViews(mainView());
    ASSERT_EQ(views.size(), 1);
    ui::TreemapHostView* host = views.front();
    // The first frame and its cells arrive some time after the window is exposed; an export before
    // that would have no finished treemap to compare.
    ASSERT_TRUE(waitUntil([&] { return host->isVisible() && !host->isRebuildPending() && host->frame() && !host->cells().empty(); }));
    if (host->isFallback()) GTEST_SKIP() << "no OpenGL 3.3 core context on this display";

    QTemporaryDir shots;
    // Neither "a" nor "b" exists yet, so the exporter has to create both levels.
    const QString dir = shots.filePath(QStringLiteral("a/b"));
    duvi::test::ScopedEnv env;
    env.set("ORV_SNAPSHOT_DIR", dir.toStdString());
    // The counter is static and outlives a single test, so it is set to zero here for the numbers
    // to start at 01, and again at the end.
    ui::WindowSnapshotExporter::autoCounter = 0;
    QAction* command = delegate->menus().action(QStringLiteral("Export Visual Snapshot..."));
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_E));
    command->trigger();
    command->trigger();

    const QImage reference = host->renderSnapshotImage();
    const qreal dpr = mainView()->devicePixelRatioF();
    // mapTo() answers in logical pixels while the picture is in device pixels: at a ratio of 2, a
    // view at (10, 20) starts at (20, 40) in the picture.
    const QPoint origin = host->mapTo(mainView(), QPoint()) * dpr;
    const QString name = QStringLiteral("_Visualizer___Explorer-Cushion_Treemap-File_Kind.png");
    EXPECT_EQ(QDir(dir).entryList(QDir::Files), (QStringList{QStringLiteral("01") + name, QStringLiteral("02") + name}));
    for (const QString& number : {QStringLiteral("01"), QStringLiteral("02")}) {
        const QImage picture = QImageReader(QDir(dir).filePath(number + name)).read();
        ASSERT_EQ(picture.size(), mainView()->size() * dpr) << number.toStdString();
        int worst = 0;
        // Every third pixel in both directions is enough to notice a missing or shifted treemap.
        // The largest difference of a single colour channel is kept, and up to 2 of 255 is
        // accepted.
        for (int y = 0; y < reference.height(); y += 3) {
            for (int x = 0; x < reference.width(); x += 3) {
                const QRgb a = picture.pixel(origin.x() + x, origin.y() + y), b = reference.pixel(x, y);
                worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
            }
        }
        EXPECT_LE(worst, 2) << number.toStdString();
    }

    // The command also works while a sheet blocks the window's own shortcuts.
    QDialog sheet(mainView());
    sheet.setWindowModality(Qt::WindowModal);
    sheet.resize(300, 200);
    sheet.show();
    QApplication::setActiveWindow(&sheet);
    ASSERT_TRUE(activateAndWait(&sheet));
    QTest::keyClick(&sheet, Qt::Key_E, Qt::ControlModifier);
    // The two triggers above used up 01 and 02, so this key press must yield 03.
    EXPECT_TRUE(QFileInfo::exists(QDir(dir).filePath(QStringLiteral("03") + name)));
    // And from a text field, which on its own would take Ctrl+E as "end of line".
    auto* field = new QLineEdit(&sheet);
    field->setText(QStringLiteral("abc"));
    field->show();
    field->setFocus();
    // Taking the key as "end of line" would move the cursor from 0 to 3, so the position checked
    // below shows whether the field acted on it.
    field->setCursorPosition(0);
    QTest::keyClick(field, Qt::Key_E, Qt::ControlModifier);
    EXPECT_TRUE(QFileInfo::exists(QDir(dir).filePath(QStringLiteral("04") + name)));
    EXPECT_EQ(field->cursorPosition(), 0);
    ui::WindowSnapshotExporter::autoCounter = 0;
}

} // namespace
} // namespace orvanta::test
