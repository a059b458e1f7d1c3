// The preview window behind the preview coordinator, and revealing and
// opening items through the desktop (a fake file manager on a private
// session bus, and a stand-in xdg-open on PATH).
#include <sys/stat.h>

#include <QDeadlineTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QProcess>
#include <QScreen>

#include "ExplorerWindowSupport.h"
#include "FakeSessionBus.h"
#include "Explorer/QuickLookCoordinator.h"
#include "Explorer/Window/DesktopServices.h"
#include "Explorer/Window/QuickLookPreviewWindow.h"
#include "Platform/ByteFormat.h"
#include "Visualisation/ElidedLabel.h"

namespace fs = std::filesystem;

namespace orvanta::test {
namespace {

// Gives nullptr both when no panel has been made and when the panel is of another type, so callers
// check the result before using it.
ui::QuickLookPreviewWindow* sharedPreviewWindow() {
    return dynamic_cast<ui::QuickLookPreviewWindow*>(QuickLookCoordinator::shared().existingPanel());
}

// The name is compared as well as the loading state, so a finished load of the previously shown
// item does not count as the new one.
bool previewShows(ui::QuickLookPreviewWindow* window, const QString& name) {
    return waitUntil([&] { return !window->isLoading() && window->shownContent().name == name; });
}

TEST(QuickLookCoordinatorWindow, SelectionUpdatesBeforeAnyPreviewMakeNoWindowAndEmptyTogglesChangeNothing) {
    // A coordinator of its own, not the shared one, so the window count starts from nothing.
    QuickLookCoordinator coordinator;
    int made = 0;
    // Counts how often a window is asked for; the last check expects one, although two toggles
    // with items follow.
    coordinator.setPanelMaker([&made](QuickLookCoordinator& c) -> PreviewPanel* {
        ++made;
        return new ui::QuickLookPreviewWindow(c);
    });
    // Updating the selection stores the paths for a later preview but must not create the window.
    coordinator.updateSelection({"/a", "/b"});
    EXPECT_EQ(coordinator.existingPanel(), nullptr);
    EXPECT_EQ(made, 0);
    EXPECT_EQ(coordinator.previewURLs(), (std::vector<std::string>{"/a", "/b"}));
    coordinator.togglePreview({});
    EXPECT_EQ(coordinator.existingPanel(), nullptr);
    EXPECT_EQ(coordinator.previewURLs(), (std::vector<std::string>{"/a", "/b"}));
    // With two paths the valid positions are 0 and 1, so -1 and 2 sit just outside either end and
    // give no item.
    EXPECT_EQ(coordinator.previewItemAt(-1), std::nullopt);
    EXPECT_EQ(coordinator.previewItemAt(2), std::nullopt);
    EXPECT_EQ(coordinator.previewItemAt(1), std::optional<std::string>("/b"));

    coordinator.togglePreview({"/a"});
    ASSERT_NE(coordinator.existingPanel(), nullptr);
    EXPECT_TRUE(coordinator.existingPanel()->isPanelVisible());
    // An empty list neither closes an open preview nor replaces its paths.
    coordinator.togglePreview({});
    EXPECT_TRUE(coordinator.existingPanel()->isPanelVisible());
    // While the panel is visible, a toggle with items closes it even if the items differ, and the
    // new list is still taken over.
    coordinator.togglePreview({"/b", "/c"});
    EXPECT_FALSE(coordinator.existingPanel()->isPanelVisible());
    EXPECT_EQ(coordinator.previewURLs(), (std::vector<std::string>{"/b", "/c"}));
    EXPECT_EQ(made, 1);
}

TEST_F(DualPaneWindowTest, QuickLookShowsPictureTextAndInfoOneAtATime) {
    ui::QuickLookPreviewWindow::install();
    QImage picture(320, 200, QImage::Format_RGB32);
    picture.fill(QColor(30, 140, 220));
    ASSERT_TRUE(picture.save(QString::fromStdString(home + "/a.png")));
    writeText(home + "/b.txt", "Plain words\nsecond line\n");
    // The length 3 is passed explicitly because the literal begins with a zero byte, at which a
    // plain C string would end. The total is 3 + 2 + 9 = 14 bytes, the size expected in the info
    // view below.
    writeText(home + "/c.bin", std::string("\0\1\2", 3) + "\xff\xfe" + " binary!!"); // 14 bytes
    ASSERT_NE(openDualPane(), nullptr);
    ui::ExplorerPaneColumnView* left = view->leftColumn();
    // A plain click starts the selection and the Ctrl clicks add to it, giving the three items
    // that the counter reports.
    clickRow(left, QStringLiteral("a.png"));
    clickRow(left, QStringLiteral("b.txt"), Qt::ControlModifier);
    clickRow(left, QStringLiteral("c.bin"), Qt::ControlModifier);

    QTest::mouseClick(toolbarButton(QStringLiteral("Quick Look")), Qt::LeftButton);
    ui::QuickLookPreviewWindow* preview = sharedPreviewWindow();
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(preview));
    ASSERT_TRUE(previewShows(preview, QStringLiteral("a.png")));
    EXPECT_EQ(preview->shownContent().kind, ui::PreviewContent::Kind::image);
    EXPECT_FALSE(preview->shownContent().image.isNull());
    EXPECT_EQ(labelText(preview, "previewCounter"), QStringLiteral("1 of 3"));
    EXPECT_TRUE(preview->findChild<QWidget*>(QStringLiteral("previewImage"))->isVisible());
    EXPECT_EQ(preview->findChild<ui::ElidedLabel*>(QStringLiteral("previewCaptionName"))->text(), QStringLiteral("a.png"));

    // Keys go to the preview window itself, which steps through the items; the content loads
    // afterwards, hence the wait after each step.
    QTest::keyClick(preview, Qt::Key_Right);
    ASSERT_TRUE(previewShows(preview, QStringLiteral("b.txt")));
    EXPECT_EQ(preview->shownContent().kind, ui::PreviewContent::Kind::text);
    EXPECT_EQ(preview->findChild<QPlainTextEdit*>(QStringLiteral("previewText"))->toPlainText(),
              QStringLiteral("Plain words\nsecond line\n"));
    EXPECT_EQ(labelText(preview, "previewCounter"), QStringLiteral("2 of 3"));
    EXPECT_EQ(preview->findChild<ui::ElidedLabel*>(QStringLiteral("previewCaptionName"))->text(), QStringLiteral("b.txt"));
    // Both lines are 11 characters and a line feed, so the text is 2 × 12 = 24 bytes.
    EXPECT_TRUE(labelText(preview, "previewCaptionDetail").endsWith(QStringLiteral(" \u2022 24 B")))
        << labelText(preview, "previewCaptionDetail").toStdString();

    QTest::keyClick(preview, Qt::Key_Right);
    ASSERT_TRUE(previewShows(preview, QStringLiteral("c.bin")));
    EXPECT_EQ(preview->shownContent().kind, ui::PreviewContent::Kind::info);
    EXPECT_EQ(labelText(preview, "previewName"), QStringLiteral("c.bin"));
    EXPECT_EQ(labelText(preview, "previewSize"), QStringLiteral("14 B"));
    EXPECT_FALSE(labelText(preview, "previewKind").isEmpty());
    // The third item is the last, so another step right stays there and does not wrap round to the
    // first.
    QTest::keyClick(preview, Qt::Key_Right);
    EXPECT_EQ(labelText(preview, "previewCounter"), QStringLiteral("3 of 3"));

    // Space closes it; Space in the pane's list opens it again.
    QTest::keyClick(preview, Qt::Key_Space);
    EXPECT_FALSE(preview->isVisible());
    // The same window is shown again: the pointer taken at the first opening is still the one
    // checked.
    QTest::keyClick(left->listView(), Qt::Key_Space);
    EXPECT_TRUE(preview->isVisible());
    QTest::keyClick(preview, Qt::Key_Escape);
    EXPECT_FALSE(preview->isVisible());
    // An empty list changes nothing.
    QuickLookCoordinator::shared().togglePreview({});
    EXPECT_FALSE(preview->isVisible());
}

TEST_F(DualPaneWindowTest, QuickLookFitsALargePictureToTheWindowAtEverySizeAndNamesIt) {
    ui::QuickLookPreviewWindow::install();
    // A 4096 × 4096 picture: blue with a red band down its right edge.
    QImage picture(4096, 4096, QImage::Format_RGB32);
    picture.fill(QColor(30, 140, 220));
    // The band covers columns 3896 to 4095. Having it at one edge shows whether the whole width is
    // drawn: a picture cropped on the right would show blue there.
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 4096 - 200; x < 4096; ++x) picture.setPixel(x, y, qRgb(220, 30, 30));
    }
    ASSERT_TRUE(picture.save(QString::fromStdString(home + "/photo.png")));
    // Goes straight to the shared coordinator, so this test needs no pane or selection.
    QuickLookCoordinator::shared().togglePreview({home + "/photo.png"});
    ui::QuickLookPreviewWindow* preview = sharedPreviewWindow();
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(preview));
    ASSERT_TRUE(previewShows(preview, QStringLiteral("photo.png")));
    settle();
    // Decoded no larger than the screen, however large the file.
    const QSize screen = preview->screen()->availableSize() * preview->devicePixelRatioF();
    EXPECT_LE(preview->shownContent().image.width(), screen.width());
    EXPECT_LE(preview->shownContent().image.height(), screen.height());

    auto* image = preview->findChild<ui::PreviewImageView*>(QStringLiteral("previewImage"));
    ASSERT_NE(image, nullptr);
    // Checks the drawn picture at the window's current size and returns its rectangle for
    // comparison. As it returns a value, only EXPECT checks can be used in it, since ASSERT needs
    // a void function.
    const auto check = [&](const char* when, bool halfTheWindow) {
        SCOPED_TRACE(when);
        settle();
        const QRect drawn = image->imageRect();
        const double windowArea = static_cast<double>(preview->width()) * preview->height();
        // Required only of the two larger sizes. At 420 × 360 it would take a square of about 275
        // pixels a side, which is not demanded of the small window.
        if (halfTheWindow) {
            EXPECT_GE(drawn.width() * static_cast<double>(drawn.height()), windowArea / 2);
        }
        // It fills the area it has one way or the other.
        EXPECT_TRUE(drawn.width() == image->width() || drawn.height() == image->height());
        EXPECT_EQ(drawn.width(), drawn.height()) << "the aspect is kept";
        EXPECT_TRUE(image->rect().contains(drawn));
        // Drawn at that size: the picture's colours at the centre and at its
        // right edge, the window's own background beyond it.
        const QImage shown = image->grab().toImage();
        const double ratio = shown.devicePixelRatio();
        // The grabbed image is in device pixels while the rectangle is in logical ones, so each
        // point is scaled before it is read.
        const auto pixel = [&](QPoint at) { return shown.pixelColor((QPointF(at) * ratio).toPoint()); };
        EXPECT_EQ(pixel(drawn.center()), QColor(30, 140, 220));
        // The band is 200 of 4096 columns, nearly 5% of the width. In a picture drawn 300 pixels
        // wide it is about 14 pixels, so a point 2 pixels inside the edge falls well within it.
        EXPECT_EQ(pixel(QPoint(drawn.right() - 2, drawn.center().y())), QColor(220, 30, 30));
        // Probed only where there is a margin on the left; otherwise the point would lie outside
        // the view.
        if (drawn.left() > 2) {
            EXPECT_NE(pixel(QPoint(drawn.left() - 2, drawn.center().y())), QColor(30, 140, 220));
        }
        return drawn;
    };
    const QRect first = check("as opened", true);
    preview->resize(preview->width() + 300, preview->height() + 300);
    // The resize takes effect through events, so the test waits until the drawn picture has grown
    // beyond its first height.
    ASSERT_TRUE(waitUntil([&] { return image->imageRect().height() > first.height(); }));
    check("larger", true);
    // Smaller than the opening size, so the picture has to shrink again and not keep the largest
    // size it reached.
    preview->resize(420, 360);
    settle();
    EXPECT_LT(image->imageRect().height(), first.height());
    check("smaller", false);

    // Its name, kind and size under it.
    EXPECT_EQ(preview->findChild<ui::ElidedLabel*>(QStringLiteral("previewCaptionName"))->text(), QStringLiteral("photo.png"));
    const QString detail = labelText(preview, "previewCaptionDetail");
    EXPECT_TRUE(detail.contains(QStringLiteral("PNG"))) << detail.toStdString();
    // The PNG's compressed size is not known beforehand, so the expected text is formatted from
    // the size of the file on disk.
    EXPECT_TRUE(detail.endsWith(QString::fromStdString(duvi::ByteFormat::string(static_cast<std::int64_t>(fs::file_size(home + "/photo.png"))))))
        << detail.toStdString();
    QuickLookCoordinator::shared().togglePreview({home + "/photo.png"});
    EXPECT_FALSE(preview->isVisible());
}

TEST_F(DualPaneWindowTest, QuickLookOfAFifoAFolderAndAVanishedItemNeverBlocks) {
    ui::QuickLookPreviewWindow::install();
    // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
    // does here. The preview therefore has to settle for the info view without waiting on the
    // pipe's content.
    ASSERT_EQ(::mkfifo((home + "/pipe").c_str(), 0644), 0);
    fs::create_directories(home + "/Folder");
    writeText(home + "/soon-gone.txt", "x");
    QuickLookCoordinator::shared().togglePreview({home + "/pipe", home + "/Folder", home + "/soon-gone.txt"});
    ui::QuickLookPreviewWindow* preview = sharedPreviewWindow();
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(previewShows(preview, QStringLiteral("pipe")));
    EXPECT_EQ(preview->shownContent().kind, ui::PreviewContent::Kind::info);
    EXPECT_EQ(labelText(preview, "previewName"), QStringLiteral("pipe"));
    preview->step(1);
    ASSERT_TRUE(previewShows(preview, QStringLiteral("Folder")));
    EXPECT_EQ(labelText(preview, "previewSize"), QStringLiteral("Folder"));
    // Removed after its path was handed to the preview but before it is stepped to, so the loader
    // meets a listed path with nothing behind it and reports the missing kind.
    fs::remove(home + "/soon-gone.txt");
    preview->step(1);
    ASSERT_TRUE(previewShows(preview, QStringLiteral("soon-gone.txt")));
    EXPECT_EQ(preview->shownContent().kind, ui::PreviewContent::Kind::missing);
    EXPECT_TRUE(labelText(preview, "previewSize").contains(QStringLiteral("no longer exists")));
    // The list differs from the one on show, yet the toggle closes the window, since it is already
    // visible.
    QuickLookCoordinator::shared().togglePreview({home + "/Folder"});
    EXPECT_FALSE(preview->isVisible());
}

/// A private session bus with the fake file manager on it.
class FakeFileManagerBus final : public FakeSessionBus {
public:
    // DUVI_FIXTURES_DIR has to be a string literal, because it is joined to the rest of the path
    // at compile time.
    FakeFileManagerBus() : FakeSessionBus(QStringLiteral(DUVI_FIXTURES_DIR "/../ExplorerWindow/fake_file_manager.py")) {}
};

/// The arguments the stand-in xdg-open was started with, one run per line,
/// once a whole line is written.
std::string waitForFile(const std::string& path) {
    // Waiting for a whole line avoids reading the file after the shell has created it but before
    // echo has written. If the wait runs out, whatever is there is returned and the caller's
    // comparison fails on it.
    waitUntil([&] { return duvi::test::holdsWholeLines(path); });
    return duvi::test::fileContent(path);
}

TEST_F(DualPaneWindowTest, RevealUsesTheFileManagerOnTheBusElseOpensTheFolderAndDoubleClicksOpenOrEnter) {
    // Puts the system implementation in place, so the actions below go out to the session bus and
    // to the programs on PATH.
    ui::DesktopServices::current() = ui::DesktopServices::system();
    // The space in the name tests both routes: it must be escaped in the URI sent over the bus and
    // left as it is in the argument to xdg-open.
    writeText(home + "/a b.txt", "a");
    writeText(home + "/Inner/x.txt", "x");
    const std::string bin = env.home.root().path() + "/bin";
    const std::string record = env.home.root().path() + "/xdg-open.log";
    // Each run appends its arguments as one line, so the file's absence proves that nothing was
    // started and its content shows what was asked for.
    writeText(bin + "/xdg-open", "#!/bin/sh\necho \"$@\" >> '" + record + "'\n");
    // Without the execute permission the script could not be started as a program.
    ASSERT_EQ(::chmod((bin + "/xdg-open").c_str(), 0755), 0);
    duvi::test::ScopedEnv path;
    path.set("PATH", bin + ":" + qgetenv("PATH").toStdString());
    ASSERT_NE(openDualPane(), nullptr);
    ui::ExplorerPaneColumnView* left = view->leftColumn();
    const int row = rowNamed(left, QStringLiteral("a b.txt")).row();
    const std::vector<std::string> targets = left->actedOnPaths(row);
    ASSERT_EQ(targets, std::vector<std::string>{home + "/a b.txt"});

    {
        // The bus is confirmed ready before its address is set, so the reveal that follows has a
        // file manager to reach.
        FakeFileManagerBus bus;
        ASSERT_TRUE(bus.ready) << "the fake file manager did not start";
        duvi::test::ScopedEnv address;
        address.set("DBUS_SESSION_BUS_ADDRESS", bus.address.toStdString());
        std::unique_ptr<QMenu> menu(left->makeContextMenu(targets, nullptr));
        menuItem(menu.get(), QStringLiteral("Reveal in Finder"))->trigger();
        // The fake file manager reports the call it received as a line of JSON. It should carry
        // one URI, with the space as %20, and an empty startup id.
        const QJsonObject call = QJsonDocument::fromJson(bus.readLine().toUtf8()).object();
        const QString uri = QStringLiteral("file://") + QString::fromStdString(home) + QStringLiteral("/a%20b.txt");
        EXPECT_EQ(call.value("uris").toArray(), QJsonArray{uri});
        EXPECT_EQ(call.value("startup_id").toString(), QString());
    }
    EXPECT_FALSE(fs::exists(record)) << "the bus answered: nothing else was started";

    {
        duvi::test::ScopedEnv address;
        // No socket exists at this path, so the connection fails and the reveal falls back to
        // xdg-open. That gets the folder holding the item, not the item itself, so the record
        // reads just the home path.
        address.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        std::unique_ptr<QMenu> menu(left->makeContextMenu(targets, nullptr));
        menuItem(menu.get(), QStringLiteral("Reveal in Finder"))->trigger();
        EXPECT_EQ(waitForFile(record), home + "\n");
    }

    fs::remove(record);
    // Double-clicking a file opens the file itself, with its full path, and leaves the pane in the
    // same folder.
    doubleClickRow(left, QStringLiteral("a b.txt"));
    EXPECT_EQ(waitForFile(record), home + "/a b.txt\n");
    EXPECT_EQ(view->leftPane().currentURL(), home);

    // Something is selected first, so that the empty selection after entering "Inner" shows it was
    // cleared.
    clickRow(left, QStringLiteral("a b.txt"));
    EXPECT_FALSE(view->leftPane().selectedURLs().empty());
    doubleClickRow(left, QStringLiteral("Inner"));
    // The pane's path changes as soon as the folder is entered, whereas its rows arrive later, so
    // "x.txt" is looked for only after the panes have settled.
    EXPECT_EQ(view->leftPane().currentURL(), home + "/Inner");
    EXPECT_TRUE(view->leftPane().selectedURLs().empty());
    ASSERT_TRUE(panesSettled());
    EXPECT_TRUE(rowNamed(left, QStringLiteral("x.txt")).isValid());
}

} // namespace
} // namespace orvanta::test
