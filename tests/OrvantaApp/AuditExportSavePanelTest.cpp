// The toolbar's "Report" menu on the real main window, answered through the
// delegate's own save panel: what the panel proposes, the file each format
// writes, the banner, and that a zoomed view reports on its folder only.
#include <QFileDialog>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <fstream>
#include <iterator>

#include "AppTestSupport.h"

namespace orvanta::test {
namespace {

/// What the save panel showed when it opened.
struct SavePanelSeen {
    // Also the guard that makes the timer answer once: later ticks return as soon as it is set.
    bool opened = false;
    QString proposedName;
    QStringList nameFilters;
    QString defaultSuffix;
};

// Binary mode keeps "\r\n" as written, which the check of the CSV header relies on. A file that
// cannot be opened gives an empty string, which the caller asserts against.
std::string readAll(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Exports three formats at two zoom levels, six runs through the real dialog. The tree has two
// folders so that a report on docs alone can be told from one on the whole tree by the absence of
// media.
TEST_F(DelegateTest, TheReportMenuWritesEachAuditThroughTheSavePanel) {
    launch();
    TreeBuilder builder("/data");
    const duvi::NodeID docs = builder.dir(duvi::FileTreeArena::rootID, "docs");
    builder.file(docs, "notes.txt", 40'000);
    builder.file(builder.dir(duvi::FileTreeArena::rootID, "media"), "film.mkv", 900'000);
    installTree(vm(), scanner, builder.finish());

    auto* menu = mainView()->findChild<QMenu*>(QStringLiteral("reportMenu"));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menuTitles(menu), (QStringList{QStringLiteral("Copy Top-25 Markdown Summary"), QStringLiteral("-"),
                                             QStringLiteral("Interactive HTML Report (.html)"),
                                             QStringLiteral("Spreadsheet Inventory (.csv)"),
                                             QStringLiteral("Structured Audit (.json)")}));

    struct Case {
        const char* title;
        const char* fileName;
    };
    const std::vector<Case> cases{{"Interactive HTML Report (.html)", "KestruneDuvi-Report.html"},
                                  {"Spreadsheet Inventory (.csv)", "KestruneDuvi-Report.csv"},
                                  {"Structured Audit (.json)", "KestruneDuvi-Report.json"}};
    // The whole tree has to come first: the zoom into docs stays in force and nothing here zooms
    // out again.
    for (const bool zoomed : {false, true}) {
        if (zoomed) {
            vm().zoomIn(docs);
            settle();
        }
        for (const Case& report : cases) {
            SCOPED_TRACE(std::string(report.title) + (zoomed ? " zoomed into docs" : " of the whole tree"));
            // A new folder for each run, so no earlier file can prompt an overwrite question or be
            // mistaken for fresh output.
            QTemporaryDir folder;
            const QString destination = folder.filePath(QString::fromLatin1(report.fileName));
            SavePanelSeen seen;
            // The panel runs its own event loop: answer it from there.
            QTimer answer;
            answer.setInterval(20);
            QObject::connect(&answer, &QTimer::timeout, [&] {
                auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                // Ticks that come before the panel is on screen, or after it was answered, do
                // nothing.
                if (!panel || !panel->isVisible() || seen.opened) return;
                // Must be read before selectFile(). The destination has the same file name as the
                // expected proposal, so reading it afterwards would pass whatever the panel had
                // proposed.
                seen = {true, QFileInfo(panel->selectedFiles().value(0)).fileName(), panel->nameFilters(),
                        panel->defaultSuffix()};
                panel->selectFile(destination);
                // accept() is protected in QFileDialog but public in QDialog, hence the cast. The
                // call is virtual and still reaches the QFileDialog version.
                static_cast<QDialog*>(panel)->accept(); // the panel's own checks run too
            });
            answer.start();
            // Clears the message of the previous run, which would otherwise satisfy the wait for a
            // banner at once.
            vm().dismissAlertBanner();
            QAction* item = nullptr;
            for (QAction* action : menu->actions()) {
                if (ui::AppMenus::plainTitle(action) == QString::fromLatin1(report.title)) item = action;
            }
            ASSERT_NE(item, nullptr);
            // Does not return until the panel closes, so the timer has to be running already.
            item->trigger();
            answer.stop();

            ASSERT_TRUE(seen.opened);
            EXPECT_EQ(seen.proposedName, QString::fromLatin1(report.fileName));
            // Any file type: no filter narrows the list and no suffix is added.
            EXPECT_FALSE(seen.nameFilters.join(QLatin1Char(';')).contains(QStringLiteral("*.")))
                << seen.nameFilters.join(QLatin1Char(';')).toStdString();
            EXPECT_TRUE(seen.defaultSuffix.isEmpty());
            // The banner is the sign that the export has finished, so the file is read only after
            // it appears.
            ASSERT_TRUE(waitUntil([&] { return vm().alertBannerMessage().has_value(); }));
            EXPECT_EQ(*vm().alertBannerMessage(),
                      "Exported " + std::string(report.title) + " to " + report.fileName + ".");

            std::string written = readAll(destination);
            ASSERT_FALSE(written.empty());
            if (QString::fromLatin1(report.fileName).endsWith(QStringLiteral(".csv"))) {
                const std::size_t firstLineEnd = written.find('\n');
                ASSERT_NE(firstLineEnd, std::string::npos);
                // The extra character takes in the line feed, so the comparison covers the "\r\n"
                // ending as well as the column names.
                EXPECT_EQ(written.substr(0, firstLineEnd + 1),
                          "Name,Type,Kind,SafetyTier,PhysicalBytes,LogicalBytes,ReclaimableBytes,DeltaBytes,Modified,Path\r\n");
            }
            // The JSON writer escapes "/" as "\/".
            for (std::size_t at = 0; (at = written.find("\\/", at)) != std::string::npos;) written.erase(at, 1);
            EXPECT_NE(written.find("/data/docs/notes.txt"), std::string::npos);
            // The two sides must agree: media is required in a report on the whole tree and
            // forbidden in one zoomed into docs.
            EXPECT_EQ(written.find("/data/media") != std::string::npos, !zoomed);
        }
    }
}

} // namespace
} // namespace orvanta::test
