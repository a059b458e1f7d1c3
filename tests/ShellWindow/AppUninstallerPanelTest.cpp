// The "App Uninstaller" tab over a model in a temporary home holding a
// third-party application with four Library leftovers and an Apple one: the
// listing it starts by itself, the filter, the protected row, the progress
// row of a running scan and the confirmed uninstall that keeps preferences.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>

#include "AdvisorPanels/Window/AppUninstallerPanel.h"
#include "CleanupTestSupport.h"
#include "Visualisation/ContentUnavailableView.h"
#include "WindowTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;
using orvanta::ui::AppUninstallerPanel;
namespace fs = std::filesystem;

namespace {

// Builds the least a bundle here needs: a property list with the name, identifier and version, and
// a 200,000-byte file of filler named like the application in Contents/MacOS. The arguments go
// into the XML unescaped, so they must not contain characters such as & or <.
void writeBundle(const std::string& bundle, const std::string& name, const std::string& identifier,
                 const std::string& version) {
    // An ofstream creates no folders, so this comes first; it makes Contents on the way to
    // Contents/MacOS.
    fs::create_directories(bundle + "/Contents/MacOS");
    std::ofstream(bundle + "/Contents/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "<key>CFBundleName</key><string>"
        << name << "</string>\n<key>CFBundleIdentifier</key><string>" << identifier
        << "</string>\n<key>CFBundleShortVersionString</key><string>" << version << "</string>\n</dict>\n</plist>\n";
    std::ofstream(bundle + "/Contents/MacOS/" + name) << std::string(200'000, 'x');
}

// Writes filler of exactly the given size. Parent folders that already exist are no error, so
// several files can share one.
void writeFile(const std::string& path, std::size_t bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << std::string(bytes, 'd');
}

// GoogleTest builds a new fixture for every test, so what one test deletes or moves to the Trash
// is back for the next.
class AppUninstallerPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        home = env.home.home();
        frobnic = home + "/Applications/Frobnic.app";
        writeBundle(frobnic, "Frobnic", "com.example.frobnic", "1.2");
        writeBundle(home + "/Applications/Safari.app", "Safari", "com.apple.Safari", "17.0");
        // Caches and preferences are found under the bundle identifier, logs and support under the
        // application's name, so the four leftovers cover both ways of matching. Safari gets none.
        caches = home + "/Library/Caches/com.example.frobnic/data.bin";
        logs = home + "/Library/Logs/Frobnic/run.log";
        support = home + "/Library/Application Support/Frobnic/state.db";
        prefs = home + "/Library/Preferences/com.example.frobnic.plist";
        writeFile(caches, 600'000);
        writeFile(logs, 40'000);
        writeFile(support, 90'000);
        writeFile(prefs, 500);
        // Made once all the files are in place, so that the first listing already finds the
        // complete set.
        model = env.makeModel();
    }
    void TearDown() override {
        // The panel was built on a reference to the model, so it has to go first.
        panel.reset();
        model.reset();
    }
    // For tests that start from the full list: it waits for exactly two applications, so a test
    // that changes the installed set first has to show the panel itself. It returns void because
    // the ASSERT macros need that.
    void showPanel() {
        panel = std::make_unique<AppUninstallerPanel>(*model);
        panel->resize(1000, 700);
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
        // Shown with nothing listed, the panel lists the applications itself.
        ASSERT_TRUE(waitUntil([&] { return model->installedApps().size() == 2 && !model->isScanningApps(); }));
        settle();
    }
    // Handling one event can post another, hence three rounds. The number is fixed, so anything
    // that finishes at its own pace needs waitUntil instead.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    /// The application names the tree lists, in order.
    QStringList listedNames() const {
        QStringList names;
        QTreeWidget* tree = panel->appTree();
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            QWidget* row = tree->itemWidget(tree->topLevelItem(i), 0);
            // A row without a widget still adds an empty name, which keeps positions in this list
            // equal to top-level positions in the tree; callers pass indexOf straight to
            // topLevelItem.
            names << (row ? row->findChild<QLabel*>(QStringLiteral("appName"))->text() : QString());
        }
        return names;
    }
    // Null when no row has that name, for instance because the filter hides it. The tree owns the
    // widget it returns.
    QWidget* appRow(const QString& name) const {
        QTreeWidget* tree = panel->appTree();
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            QWidget* row = tree->itemWidget(tree->topLevelItem(i), 0);
            if (row && row->findChild<QLabel*>(QStringLiteral("appName"))->text() == name) return row;
        }
        return nullptr;
    }
    // Looks for the last path component only. Logs and support both sit in a folder called
    // Frobnic, so a hit on that name does not tell which one moved; checking the original paths
    // does.
    bool inTrash(const std::string& name) const { return fs::exists(env.home.dataHome() + "/Trash/files/" + name); }

    // Declaration order matters: members are destroyed in reverse, so the panel goes before the
    // model and the model before the environment with its home.
    ModelEnvironment env;
    std::unique_ptr<WorkspaceViewModel> model;
    std::unique_ptr<AppUninstallerPanel> panel;
    // The bundle's path, then one file per leftover. For caches, logs and support the leftover is
    // the folder around the file; for preferences it is the file itself.
    std::string home, frobnic, caches, logs, support, prefs;
};

TEST_F(AppUninstallerPanelTest, ListsFootprintsProtectsAppleAppsAndFiltersByNameOrIdentifier) {
    showPanel();
    EXPECT_EQ(panel->currentContent(), panel->appTree());
    EXPECT_EQ(listedNames().size(), 2);

    QWidget* row = appRow(QStringLiteral("Frobnic"));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("appVersion"))->text(), "v1.2");
    const QString parts = row->findChild<QLabel*>(QStringLiteral("appParts"))->text();
    EXPECT_TRUE(parts.startsWith("App: ")) << parts.toStdString();
    EXPECT_TRUE(parts.contains(QStringLiteral(" \u2022 Caches/State: "))) << parts.toStdString();
    EXPECT_TRUE(parts.contains(QStringLiteral(" \u2022 Support/Prefs: "))) << parts.toStdString();
    EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("protectedBadge")), nullptr);
    EXPECT_TRUE(row->findChild<QPushButton*>(QStringLiteral("resetCaches"))->isEnabled());
    EXPECT_TRUE(row->findChild<QPushButton*>(QStringLiteral("uninstall"))->isEnabled());
    // Its four leftovers are its children, each with a "Finder" button.
    QTreeWidgetItem* item = panel->appTree()->topLevelItem(listedNames().indexOf("Frobnic"));
    EXPECT_EQ(item->childCount(), 4);

    QWidget* safari = appRow(QStringLiteral("Safari"));
    ASSERT_NE(safari, nullptr);
    ASSERT_NE(safari->findChild<QLabel*>(QStringLiteral("protectedBadge")), nullptr);
    EXPECT_FALSE(safari->findChild<QPushButton*>(QStringLiteral("resetCaches"))->isEnabled());
    EXPECT_FALSE(safari->findChild<QPushButton*>(QStringLiteral("uninstall"))->isEnabled());
    // With no leftover, its group says so.
    item = panel->appTree()->topLevelItem(listedNames().indexOf("Safari"));
    // The message takes up a child row of its own, so a count of one does not mean one leftover.
    ASSERT_EQ(item->childCount(), 1);
    auto* none = qobject_cast<QLabel*>(panel->appTree()->itemWidget(item->child(0), 0));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->text(), "No matching ~/Library support or cache folders found.");

    struct Case {
        const char* filter;
        QStringList names;
    };
    // The filter is trimmed and ignores case: "  FROB \n" becomes "frob" and finds Frobnic, while
    // "com.apple." matches only Safari's identifier. Blanks alone count as no filter and show
    // both. "zzz" must stay last, because the checks after the loop read the view it leaves
    // behind.
    for (const Case& c : {Case{"com.apple.", {"Safari"}}, Case{"  FROB \n", {"Frobnic"}}, Case{"   ", {"Frobnic", "Safari"}},
                          Case{"zzz", {}}}) {
        SCOPED_TRACE(c.filter);
        panel->filterField()->setText(QString::fromUtf8(c.filter));
        // Read without running the event loop, so the filter has to take effect within setText.
        QStringList names = listedNames();
        // Row order is not under test; the expected names are written in sorted order.
        names.sort();
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(panel->currentContent() == panel->emptyView(), c.names.isEmpty());
    }
    // Applications were found; the filter hides them.
    EXPECT_EQ(panel->emptyView()->title(), "No Matching Applications");
    EXPECT_EQ(panel->emptyView()->description(), "No scanned application matches \u201czzz\u201d.");
}

TEST_F(AppUninstallerPanelTest, AScanThatFindsNoApplicationSaysWhereItLooked) {
    panel = std::make_unique<AppUninstallerPanel>(*model);
    EXPECT_EQ(panel->emptyView()->title(), "No Applications Scanned Yet");
    // Removed between construction and show: the panel starts its scan only once shown, so the
    // text above is that of a panel that has not scanned.
    fs::remove_all(home + "/Applications");
    panel->resize(1000, 700);
    panel->show();
    // Not scanning is also true before the scan begins; the search folders being filled in shows
    // that it has run.
    ASSERT_TRUE(waitUntil([&] { return !model->appSearchFolders().empty() && !model->isScanningApps(); }));
    settle();
    EXPECT_EQ(panel->currentContent(), panel->emptyView());
    EXPECT_EQ(panel->emptyView()->title(), "No Applications Found");
    const QString description = panel->emptyView()->description();
    EXPECT_TRUE(description.startsWith("Searched \u201c/Applications\u201d and \u201c" + QString::fromStdString(home) +
                                       "/Applications\u201d")) << description.toStdString();
    photographScreen("apps-none-found");
}

TEST_F(AppUninstallerPanelTest, ARunningScanReplacesTheListAndCannotBeStartedTwice) {
    showPanel();
    // Only the flag is set, with no scan behind it, so the busy state holds until the test clears
    // it and the list comes back unchanged.
    model->setIsScanningApps(true);
    settle();
    EXPECT_EQ(panel->currentContent()->objectName(), "scanningRow");
    EXPECT_EQ(panel->scanButton()->text(), "Scanning...");
    EXPECT_FALSE(panel->scanButton()->isEnabled());
    model->setIsScanningApps(false);
    settle();
    EXPECT_EQ(panel->currentContent(), panel->appTree());
    EXPECT_EQ(panel->scanButton()->text(), "Scan Applications");
    EXPECT_TRUE(panel->scanButton()->isEnabled());
}

TEST_F(AppUninstallerPanelTest, UninstallAsksFirstAndCanKeepTheApplicationsData) {
    showPanel();
    QPushButton* uninstall = appRow(QStringLiteral("Frobnic"))->findChild<QPushButton*>(QStringLiteral("uninstall"));

    // Escape is "Cancel": nothing moves and nothing stays pending.
    uninstall->click();
    QMessageBox* box = panel->uninstallDialog();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Move Frobnic and 4 associated ~/Library items to Trash?");
    QStringList titles;
    for (QAbstractButton* button : box->buttons()) titles << button->text();
    // The order of a message box's buttons depends on the platform's style, so the texts are
    // compared sorted.
    titles.sort();
    EXPECT_EQ(titles, (QStringList{"Cancel", "Move App + All Leftovers to Trash", "Move App + Caches Only (Keep Preferences)"}));
    QTest::keyClick(box, Qt::Key_Escape);
    settle();
    EXPECT_EQ(panel->uninstallDialog(), nullptr);
    EXPECT_FALSE(panel->pendingUninstallApp().has_value());
    EXPECT_TRUE(fs::exists(frobnic));

    // The same button is used again, so cancelling must leave the row in place.
    uninstall->click();
    box = panel->uninstallDialog();
    ASSERT_NE(box, nullptr);
    QAbstractButton* keep = nullptr;
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == "Move App + Caches Only (Keep Preferences)") keep = button;
    }
    ASSERT_NE(keep, nullptr);
    keep->click();
    ASSERT_TRUE(waitUntil([&] { return model->alertBannerMessage().has_value(); }));
    // Two of the four: the cache folder and the log folder. Application Support stays along with
    // the preferences, as the checks below confirm.
    EXPECT_EQ(*model->alertBannerMessage(), "Moved Frobnic and 2 leftovers to the Trash.");
    EXPECT_FALSE(panel->pendingUninstallApp().has_value());
    EXPECT_TRUE(inTrash("Frobnic.app"));
    EXPECT_TRUE(inTrash("com.example.frobnic"));
    EXPECT_TRUE(inTrash("Frobnic"));
    EXPECT_FALSE(fs::exists(frobnic));
    EXPECT_FALSE(fs::exists(caches));
    EXPECT_FALSE(fs::exists(logs));
    EXPECT_TRUE(fs::exists(support));
    EXPECT_TRUE(fs::exists(prefs));
    // The list drops what moved at once; the panel follows.
    ASSERT_TRUE(waitUntil([&] { return listedNames() == QStringList{"Safari"}; }));
}

} // namespace
