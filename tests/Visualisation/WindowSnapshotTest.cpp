// Window pictures: file names, the choice of window, treemaps rendered again
// offscreen over their rectangles (real OpenGL under xvfb), the fallback, a
// sheet over the dimmed window, the save dialog and writes that cannot happen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QImageReader>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <fstream>

#include "TreemapTestSupport.h"
#include "Visualisation/TreemapGLView.h"
#include "Visualisation/WindowSnapshotExporter.h"

namespace orvanta::test {
namespace {

namespace Exporter = ui::WindowSnapshotExporter;

// The expected form of the label above, shared by several tests. Each space and the ampersand
// becomes one underscore with no merging, so " & " turns into three; hyphens stay as they are.
const QString treemapLabel = QStringLiteral("Visualizer & Explorer-Cushion Treemap-File Kind");
const QString treemapFile = QStringLiteral("Visualizer___Explorer-Cushion_Treemap-File_Kind");

/// The largest difference of one colour channel between `picture` inside
/// `rect` (logical) and `expected` covering that rectangle.
int largestDifference(const QImage& picture, QRect rect, const QImage& expected) {
    // The ratio is read from the picture itself, so a caller that loads a PNG must set it first.
    // At a ratio of 2, a rect starting at x 10 is read from pixel 20.
    const qreal dpr = picture.devicePixelRatio();
    // Only the position comes from `rect`; the extent is that of `expected`, already in device
    // pixels. This avoids a rounding mismatch between the two sizes, but `expected` has to fit
    // inside the picture from that point.
    const QRect pixels(QPoint(qRound(rect.x() * dpr), qRound(rect.y() * dpr)), expected.size());
    int worst = 0;
    for (int y = 0; y < pixels.height(); ++y) {
        for (int x = 0; x < pixels.width(); ++x) {
            const QRgb a = picture.pixel(pixels.x() + x, pixels.y() + y), b = expected.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
        }
    }
    // Zero means the red, green and blue values are identical throughout; alpha is not compared.
    return worst;
}

TEST(WindowSnapshotNames, LabelsBecomeFileNamesScalarByScalar) {
    const struct {
        QString label, expected;
    } cases[] = {
        {treemapLabel, treemapFile},
        {QStringLiteral("Leaks & Hygiene-Why Dova Is Full"), QStringLiteral("Leaks___Hygiene-Why_Dova_Is_Full")},
        {QStringLiteral("Café Été"), QStringLiteral("Café_Été")},
        {QStringLiteral("e\u0301-\u0661\u0662_x"), QStringLiteral("e\u0301-\u0661\u0662_x")},  // a combining mark and Arabic digits stay
        {QStringLiteral("a/b:c"), QStringLiteral("a_b_c")},
        {QStringLiteral("x\U0001F4BEy"), QStringLiteral("x_y")},  // one scalar outside the BMP, two UTF-16 units
        {QString(), QString()},
    };
    for (const auto& c : cases) EXPECT_EQ(Exporter::sanitizeFilename(c.label), c.expected) << c.label.toStdString();

    // The number is padded to two digits and simply grows beyond that, so 1 gives "01_", 99 gives
    // "99_" and 100 gives "100_".
    EXPECT_EQ(Exporter::autoFileName(1, treemapLabel), QStringLiteral("01_") + treemapFile + QStringLiteral(".png"));
    EXPECT_EQ(Exporter::autoFileName(99, QStringLiteral("x")), QStringLiteral("99_x.png"));
    EXPECT_EQ(Exporter::autoFileName(100, QStringLiteral("x")), QStringLiteral("100_x.png"));
}

TEST(WindowSnapshotChoice, TitledOrWideWindowFirstThenTheActiveOne) {
    // The widths matter as much as the titles: 400 and 500 must not count as wide, while 900 must.
    // `wide` carries a different title, so only its width can qualify it.
    QWidget hiddenTitled, narrow, otherNarrow, wide, titled;
    hiddenTitled.setWindowTitle(QStringLiteral("Kestrune Dova"));
    narrow.resize(400, 300);
    otherNarrow.resize(500, 300);
    wide.setWindowTitle(QStringLiteral("Settings"));
    wide.resize(900, 300);
    titled.setWindowTitle(QStringLiteral("Kestrune Dova"));
    titled.resize(600, 300);
    // `hiddenTitled` is left out on purpose. It has the matching title but stays invisible, which
    // lets the checks below show that visibility is tested before the title.
    for (QWidget* window : {&narrow, &otherNarrow, &wide, &titled}) window->show();

    // Only visible windows count; a wide window listed first wins over the titled one.
    EXPECT_EQ(Exporter::chooseMainWindow({&hiddenTitled, &narrow, &wide, &titled}, &narrow), &wide);
    // The same candidates with the last two swapped: list order alone decides between a titled and
    // a wide window, and the active narrow one is passed over both times.
    EXPECT_EQ(Exporter::chooseMainWindow({&narrow, &titled, &wide}, &narrow), &titled);
    // Neither: the active window, else the first visible one.
    EXPECT_EQ(Exporter::chooseMainWindow({&narrow, &otherNarrow}, &otherNarrow), &otherNarrow);
    // An active window that is hidden does not count either, so the choice falls through to the
    // first visible entry.
    EXPECT_EQ(Exporter::chooseMainWindow({&hiddenTitled, &narrow, &otherNarrow}, &hiddenTitled), &narrow);
    EXPECT_EQ(Exporter::chooseMainWindow({&hiddenTitled}, nullptr), nullptr);
}

/// A main window holding a treemap beside a plain panel, over a small tree.
class WindowSnapshot : public ::testing::Test {
protected:
    // The counter belongs to the process, not to the fixture, so it is reset here and again in
    // TearDown. Otherwise the numbers in file names would depend on which tests ran before.
    void SetUp() override {
        Exporter::autoCounter = 0;
        ASSERT_TRUE(shots.isValid());
        window.setWindowTitle(QStringLiteral("Kestrune Dova"));
        auto* layout = new QVBoxLayout(&window);
        auto* panel = new QWidget(&window);
        panel->setFixedHeight(60);
        layout->addWidget(panel);
        layout->addWidget(split);
        host = new ui::TreemapHostView;
        split->addWidget(host);
        // The second pane gives the splitter something to hand the width to when a test collapses
        // the treemap.
        split->addWidget(new QWidget);
        window.resize(700, 500);
        split->setSizes({400, 260});
    }
    void TearDown() override { Exporter::autoCounter = 0; }

    // The window is shown and exposed before the tree is handed over, and the helper returns only
    // once the treemap has a picture. Tests that compare pixels rely on both.
    void showWithTree() {
        TreeBuilder builder;
        // One dominant file: 90,000 against 30 small ones of 437 to 1,510, which add up to 29,205.
        // It takes about three quarters of the total, so the treemap has both a large cell and
        // many little ones.
        builder.file(0, "big.bin", 90'000);
        for (int i = 1; i <= 30; ++i) builder.file(0, "small" + std::to_string(i) + ".txt", 400 + 37 * i);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        host->updateState(hostState(builder.finish()));
        ASSERT_TRUE(waitForPicture(*host));
    }
    QString shotPath(const QString& name) const { return shots.filePath(name); }

    QTemporaryDir shots;
    QWidget window;
    // Declared after `window`, which must exist when it is passed as parent. The window owns the
    // splitter, and the splitter owns the host once it is added, so neither raw pointer is deleted
    // here.
    QSplitter* split = new QSplitter(&window);
    ui::TreemapHostView* host = nullptr;
};

TEST_F(WindowSnapshot, AutomaticExportsMakeTheFolderAndNumberPicturesWithTheTreemapRenderedAgain) {
    ASSERT_FALSE(host->isFallback()) << "no OpenGL 3.3 core context on this display";
    showWithTree();
    // Neither "a" nor "b" exists yet, so the export has to create both levels.
    const QString folder = shotPath(QStringLiteral("a/b"));
    duvi::test::ScopedEnv env;
    env.set("ORV_SNAPSHOT_DIR", folder.toStdString());

    Exporter::exportInteractiveOrAuto(treemapLabel);
    Exporter::exportInteractiveOrAuto(treemapLabel);
    // Read before the direct renderSnapshotImage call below, so the count covers the two exports
    // alone: one request each.
    EXPECT_EQ(host->snapshotsRequested(), 2u);

    // A separate render of the same unchanged state serves as the reference for both files.
    const QImage reference = host->renderSnapshotImage();
    ASSERT_FALSE(reference.isNull());
    const QRect treemapRect(host->mapTo(&window, QPoint()), host->size());
    for (const QString& name : {QStringLiteral("01_") + treemapFile + ".png", QStringLiteral("02_") + treemapFile + ".png"}) {
        QImageReader reader(QDir(folder).filePath(name));
        EXPECT_EQ(reader.format(), "png") << name.toStdString();
        QImage picture = reader.read();
        ASSERT_FALSE(picture.isNull()) << name.toStdString();
        EXPECT_EQ(picture.size(), window.size() * window.devicePixelRatioF());
        // The loaded image does not know the window's ratio; without this, largestDifference would
        // look for the treemap at the wrong pixels on a scaled display.
        picture.setDevicePixelRatio(window.devicePixelRatioF());
        EXPECT_LE(largestDifference(picture, treemapRect, reference), 2) << name.toStdString();
        // Shaded cells, not a black or empty rectangle.
        const QColor centre = picture.pixelColor(reference.width() / 2 + treemapRect.x(), reference.height() / 2 + treemapRect.y());
        EXPECT_GT(centre.red() + centre.green() + centre.blue(), 60);
    }
    // Exactly the two pictures, with no leftover file beside them.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 2);
    EXPECT_EQ(Exporter::autoCounter, 2);

    // The counter keeps rising for the process.
    Exporter::autoCounter = 99;
    Exporter::exportInteractiveOrAuto(QStringLiteral("x"));
    EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("100_x.png"))));
}

TEST_F(WindowSnapshot, HiddenOrCollapsedTreemapsAreNotRenderedAgain) {
    showWithTree();

    split->setSizes({0, 660});  // a collapsed pane keeps the view 0 wide
    // Lets pending layout events run before the width is read.
    QCoreApplication::processEvents();
    ASSERT_LE(host->width(), 2);
    EXPECT_FALSE(Exporter::renderWindowPicture(&window).isNull());
    EXPECT_EQ(host->snapshotsRequested(), 0u);

    // The pane gets its width back first, so that being hidden is the only reason left for
    // skipping it.
    split->setSizes({400, 260});
    split->hide();  // hidden with an ancestor
    EXPECT_FALSE(Exporter::renderWindowPicture(&window).isNull());
    EXPECT_EQ(host->snapshotsRequested(), 0u);
}

TEST_F(WindowSnapshot, FallbackTreemapsShowTheWindowsOwnDrawing) {
    showWithTree();
    // Where no OpenGL context is available the host is already in fallback, and the test goes on
    // with it as it is.
    if (!host->isFallback()) {
        // The same fallback as ORV_TREEMAP_FALLBACK=1 at start, entered when the pipeline fails.
        emit host->glView()->pipelineFailed();
        // Both conditions are needed: the switch to fallback can be visible while a rebuild is
        // still pending, and a picture taken then could differ from the later grab.
        ASSERT_TRUE(waitUntil([&] { return host->isFallback() && !host->isRebuildPending(); }));
        QTest::qWait(50);
    }

    QImage picture = Exporter::renderWindowPicture(&window);
    ASSERT_FALSE(picture.isNull());
    // The widget's own painting is the reference here, since a fallback host has no offscreen
    // render to compare with.
    const QImage drawn = host->grab().toImage();
    EXPECT_LE(largestDifference(picture, QRect(host->mapTo(&window, QPoint()), host->size()), drawn), 2);
    EXPECT_EQ(host->snapshotsRequested(), 1u);  // asked, and it had nothing to give
}

TEST_F(WindowSnapshot, AnOpenSheetIsCentredOverTheDimmedWindowWithAShadowBelow) {
    QPalette green = window.palette();
    green.setColor(QPalette::Window, QColor(40, 200, 90));
    window.setPalette(green);
    window.setAutoFillBackground(true);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    split->hide();  // a plain window: every pixel outside the sheet is the window colour

    QDialog sheet(&window);
    sheet.setWindowModality(Qt::WindowModal);
    QPalette white = sheet.palette();
    white.setColor(QPalette::Window, Qt::white);
    sheet.setPalette(white);
    sheet.setFixedSize(200, 120);
    sheet.move(5, 5);  // wherever it sits, the picture centres it
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));

    QImage picture = Exporter::renderWindowPicture(&window);
    ASSERT_FALSE(picture.isNull());
    picture.setDevicePixelRatio(1);
    const qreal dpr = window.devicePixelRatioF();
    // Takes logical window coordinates and reads the matching device pixel, so the checks below
    // hold at any display scale.
    const auto at = [&](double x, double y) { return picture.pixelColor(qRound(x * dpr), qRound(y * dpr)); };
    // The sheet centred in the 700 by 500 window: (700 - 200) / 2 = 250 and (500 - 120) / 2 = 190.
    const QRectF placed(250, 190, 200, 120);

    // Far from the sheet: the window colour under black at 0.28.
    const QColor corner = at(5, 5);
    // Black at 0.28 leaves 0.72 of each channel: 40, 200 and 90 become about 29, 144 and 65. The
    // tolerance of 2 absorbs rounding.
    EXPECT_NEAR(corner.red(), 40 * 0.72, 2);
    EXPECT_NEAR(corner.green(), 200 * 0.72, 2);
    EXPECT_NEAR(corner.blue(), 90 * 0.72, 2);
    // The sheet at its own size in the middle.
    EXPECT_EQ(at(placed.center().x(), placed.center().y()), QColor(Qt::white));
    EXPECT_EQ(at(placed.left() + 1, placed.top() + 1), QColor(Qt::white));
    EXPECT_EQ(at(placed.right() - 2, placed.bottom() - 2), QColor(Qt::white));
    // A soft shadow, 8 down: darker below the sheet than above, fading outwards.
    const int below = at(placed.center().x(), placed.bottom() + 4).green();
    // Both samples lie 4 outside the sheet, at y 314 and y 186. With the shadow moved 8 down, its
    // lower edge is at 318 and its upper edge at 198, so the first point is inside it and the
    // second is 12 away.
    const int above = at(placed.center().x(), placed.top() - 4).green();
    const int farBelow = at(placed.center().x(), placed.bottom() + 30).green();
    EXPECT_LT(below, above - 15);
    EXPECT_LT(below, farBelow - 15);
    EXPECT_LT(below, corner.green());
    // At y 370 the shadow has died out and the plain dimmed colour is back.
    EXPECT_GE(at(placed.center().x(), placed.bottom() + 60).green(), corner.green() - 1);
}

TEST_F(WindowSnapshot, TheSaveDialogProposesAPngNameAndCancellingWritesNothing) {
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    duvi::test::ScopedEnv env;
    env.set("ORV_SNAPSHOT_DIR", "");  // set but empty: ask

    QString proposed;
    QStringList filters;
    const auto answer = [&](std::function<void(QFileDialog&)> choose) {
        // The timer must be armed before the export starts, because the export blocks in the
        // dialog's own event loop. The callback then fires inside that loop, records what the
        // dialog offers and closes it through `choose`.
        QTimer::singleShot(0, [&, choose] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            proposed = dialog->selectedFiles().value(0);
            filters = dialog->nameFilters();
            choose(*dialog);
        });
        Exporter::exportInteractiveOrAuto(treemapLabel);
    };

    answer([](QFileDialog& dialog) { dialog.reject(); });
    EXPECT_EQ(QFileInfo(proposed).fileName(), QStringLiteral("KestruneDuvi-") + treemapFile + ".png");
    EXPECT_EQ(filters, QStringList{QStringLiteral("PNG (*.png)")});
    EXPECT_TRUE(QDir(shots.path()).isEmpty());

    // A name without the PNG suffix gets it.
    answer([&](QFileDialog& dialog) {
        dialog.selectFile(shotPath(QStringLiteral("picture.jpg")));
        // QFileDialog makes accept() protected, while QDialog declares it public. The call is
        // virtual, so the file dialog's own handling still runs.
        static_cast<QDialog&>(dialog).accept();  // the Save button
    });
    // The suffix is appended, not swapped: "picture.jpg" becomes "picture.jpg.png", and the
    // content is PNG as well.
    EXPECT_EQ(QDir(shots.path()).entryList(QDir::Files), QStringList{QStringLiteral("picture.jpg.png")});
    EXPECT_EQ(QImageReader(shotPath(QStringLiteral("picture.jpg.png"))).format(), "png");
    EXPECT_EQ(Exporter::autoCounter, 0);  // raised on the automatic path only
}

TEST_F(WindowSnapshot, AFolderThatCannotBeMadeLeavesNoFileAndRaisesNothing) {
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // A regular file where a folder is needed, so "plain/below" cannot be created. The temporary
    // stream closes at the end of the statement, which puts the file on disk before the export
    // runs.
    std::ofstream(shotPath(QStringLiteral("plain")).toStdString()) << "x";
    duvi::test::ScopedEnv env;
    env.set("ORV_SNAPSHOT_DIR", shotPath(QStringLiteral("plain/below")).toStdString());

    EXPECT_NO_THROW(Exporter::exportInteractiveOrAuto(treemapLabel));
    EXPECT_EQ(QDir(shots.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("plain")});
    // The direct call reports the same failure through its return value, where the interactive
    // entry point returns nothing.
    EXPECT_FALSE(Exporter::captureMainWindow(shotPath(QStringLiteral("plain/below/x.png"))));
    EXPECT_TRUE(window.isVisible());
}

} // namespace
} // namespace orvanta::test
