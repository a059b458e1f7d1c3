// The developer-tool and game-library groups over a model whose lists the
// test publishes: the checking text while the advisor runs, the command a
// Docker advisory copies, a relocated game and the offload of another one.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>

#include "AdvisorPanels/Window/DevToolAndGameGroups.h"
#include "Visualisation/WindowStyle.h"
#include "WindowTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;
using orvanta::ui::DevToolAndGameGroups;

namespace {

// Shows the widget with the developer-tool and game groups over a view model and checks which
// texts, rows and buttons it makes from the published lists. A test sets state on the model, calls
// refresh() on the widget itself, then reads the widget or clicks a button and looks at the model
// or the clipboard. SetUp waits until the advisor is idle so that a test starts with no run under
// way. TearDown destroys the widget before the model it was built on.
class DevToolAndGameGroupsTest : public ::testing::Test {
protected:
    void SetUp() override {
        WorkspaceServices services = env.services();
        // The stub takes whatever arguments it is given and finds nothing, so the result does not
        // depend on the tools installed on the machine.
        services.diagnostics.inspectDevToolOpportunities = [](auto&&...) { return std::vector<DevToolOpportunity>{}; };
        model = env.makeModel(std::move(services));
        // A fatal failure here ends SetUp and keeps the test body from running, so no test uses a
        // null groups pointer.
        ASSERT_TRUE(waitUntil([&] { return !model->isScanningDevTools(); }));
        groups = std::make_unique<DevToolAndGameGroups>(*model);
        groups->resize(800, 600);
        groups->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(groups.get()));
    }
    void TearDown() override {
        groups.reset();
        model.reset();
    }
    // Searches the row's descendants for a button with exactly this text. Null means the row does
    // not offer the action, which the tests check for as well.
    QPushButton* button(QWidget* row, const QString& text) const {
        for (QPushButton* candidate : row->findChildren<QPushButton*>()) {
            if (candidate->text() == text) return candidate;
        }
        return nullptr;
    }
    static DevToolOpportunity opportunity(DevToolActionKind kind, const std::string& title, bool runnable) {
        DevToolOpportunity found;
        found.kind = kind;
        found.title = title;
        // For "Docker" this gives "preview of Docker", which differs from the command expected on
        // the clipboard, so copying the preview by mistake would fail the test.
        found.commandPreview = "preview of " + title;
        found.estimatedBytes = 40 * 1'048'576;
        found.canExecuteInApp = runnable;
        return found;
    }

    // Declared first and therefore destroyed last, after the widget and the model.
    ModelEnvironment env;
    std::unique_ptr<WorkspaceViewModel> model;
    std::unique_ptr<DevToolAndGameGroups> groups;
};

TEST_F(DevToolAndGameGroupsTest, TheAdvisorsStateDecidesTextAndRefreshButton) {
    // The flag is set by hand and no advisor runs, so the checking state lasts until the test
    // clears it.
    model->setIsScanningDevTools(true);
    groups->refresh();
    ASSERT_NE(groups->devToolPlaceholder(), nullptr);
    EXPECT_EQ(groups->devToolPlaceholder()->text(), "Checking Xcode Simulators, Homebrew, pnpm, uv & Docker (bounded timeout)...");
    EXPECT_FALSE(groups->refreshButton()->isEnabled());
    model->setIsScanningDevTools(false);
    groups->refresh();
    ASSERT_NE(groups->devToolPlaceholder(), nullptr);
    EXPECT_TRUE(groups->devToolPlaceholder()->text().startsWith("No large Xcode unavailable simulator"));
    EXPECT_TRUE(groups->refreshButton()->isEnabled());
    // Both sides use the same formatter, so this checks the sum of an empty library and not how
    // sizes are spelled.
    EXPECT_EQ(groups->gameTitle()->text(), "Game Libraries & SSD Offload (" + ui::byteText(0) + ")");
}

TEST_F(DevToolAndGameGroupsTest, DockerCopiesItsPruneCommandAndRunnableToolsOfferCleanup) {
    // The clipboard belongs to the whole desktop session; this object lives until the end of the
    // test, past the last clipboard read.
    duvi::test::ClipboardLock clipboardLock;
    model->setDevToolOpportunities({opportunity(DevToolActionKind::dockerReclaimAdvisory, "Docker", false),
                                    opportunity(DevToolActionKind::pnpmStorePrune, "pnpm Package Store", true)});
    groups->refresh();
    EXPECT_EQ(groups->devToolPlaceholder(), nullptr);
    // The pattern matches object names that start with the prefix, so labels and buttons nested in
    // the rows do not add to the two expected.
    const auto rows = groups->devToolBox()->findChildren<QWidget*>(QRegularExpression("^devTool_"));
    ASSERT_EQ(rows.size(), 2);
    QWidget* docker = groups->devToolBox()->findChild<QWidget*>(
        "devTool_" + QString::fromStdString(std::string(rawValue(DevToolActionKind::dockerReclaimAdvisory))));
    QWidget* pnpm = groups->devToolBox()->findChild<QWidget*>(
        "devTool_" + QString::fromStdString(std::string(rawValue(DevToolActionKind::pnpmStorePrune))));
    ASSERT_NE(docker, nullptr);
    ASSERT_NE(pnpm, nullptr);
    EXPECT_NE(button(pnpm, "Run Cleanup"), nullptr);
    EXPECT_EQ(button(pnpm, "Copy Cmd"), nullptr);
    // A known text and a cleared banner make sure that what is read after the click comes from the
    // click and not from earlier state.
    QGuiApplication::clipboard()->setText("before");
    model->setAlertBannerMessage(std::nullopt);
    ASSERT_NE(button(docker, "Copy Cmd"), nullptr);
    button(docker, "Copy Cmd")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "docker image prune");
    EXPECT_FALSE(model->alertBannerMessage().has_value());
}

TEST_F(DevToolAndGameGroupsTest, ARelocatedGameOffersNoOffloadAndAnotherOpensTheRelocateSheet) {
    // The two entries need different app ids because each row is looked up by an object name built
    // from the entry's id().
    InstalledGameEntry moved{.storefront = GameStorefront::steam, .appID = "1", .name = "Moved", .installPath = "/games/Moved",
                             .sizeBytes = 1'000, .isAlreadyRelocatedSymlink = true, .safetyNote = "on the drive"};
    InstalledGameEntry local{.storefront = GameStorefront::steam, .appID = "2", .name = "Local", .installPath = "/games/Local",
                             .sizeBytes = 2'000, .safetyNote = "local"};
    model->setInstalledGames({moved, local});
    groups->refresh();
    // 1,000 + 2,000 gives 3,000: the relocated game still counts towards the total.
    EXPECT_EQ(groups->gameTitle()->text(), "Game Libraries & SSD Offload (" + ui::byteText(3'000) + ")");
    QWidget* movedRow = groups->gameBox()->findChild<QWidget*>("game_" + QString::fromStdString(moved.id()));
    QWidget* localRow = groups->gameBox()->findChild<QWidget*>("game_" + QString::fromStdString(local.id()));
    ASSERT_NE(movedRow, nullptr);
    ASSERT_NE(localRow, nullptr);
    EXPECT_NE(movedRow->findChild<QLabel*>("offloaded"), nullptr);
    EXPECT_EQ(movedRow->findChild<QLabel*>("storefront")->text(), "Steam");
    EXPECT_EQ(button(movedRow, "Offload to SSD..."), nullptr);
    EXPECT_NE(button(movedRow, "Finder"), nullptr);
    EXPECT_EQ(localRow->findChild<QLabel*>("offloaded"), nullptr);
    ASSERT_NE(button(localRow, "Offload to SSD..."), nullptr);
    button(localRow, "Offload to SSD...")->click();
    EXPECT_TRUE(model->showRelocateSheet());
    EXPECT_EQ(model->relocateTargetPath(), std::optional<std::string>("/games/Local"));
}

} // namespace
