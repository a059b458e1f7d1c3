// The three banners, the scan progress row and the switch between the
// dashboard and the working area.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QStyle>
#include <QPushButton>
#include <QTextDocumentFragment>

#include <functional>

#include "Shell/Window/AnalyzerWorkspace.h"
#include "Shell/Window/ScanProgressBar.h"
#include "Shell/Window/WelcomeDashboard.h"
#include "Shell/Window/WindowWidgets.h"
#include "CleanupTestSupport.h"
#include "WindowTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;
using orvanta::ui::BannerRow;

namespace {

// isVisibleTo(banner) asks whether the button would show if the banner itself were shown, so a
// button counts by its own state even while the banner is hidden. The titles come in child order,
// and the tests compare them as ordered lists, so moving a button within a banner changes the
// result.
QStringList visibleButtons(BannerRow* banner) {
    QStringList titles;
    for (QPushButton* button : banner->findChildren<QPushButton*>()) {
        if (button->isVisibleTo(banner)) titles << button->text();
    }
    return titles;
}

} // namespace

// The banner follows the model: each step changes the model or clicks a button, lets the window
// settle, and then reads the widgets. The message lives in the model, so Dismiss has to clear it
// there for the banner to go.
TEST_F(WindowTest, ScanErrorBannerShowsTheMessageVerbatimUntilDismissed) {
    BannerRow* banner = window->scanErrorBanner();
    EXPECT_FALSE(banner->isVisible());
    model->setScanErrorMessage("Path does not exist or cannot be inspected: /nope");
    settle();
    ASSERT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->text(), "Path does not exist or cannot be inspected: /nope");
    // The list stands in parentheses because the macro would otherwise split its arguments at the
    // comma inside the braces.
    EXPECT_EQ(visibleButtons(banner), (QStringList{"Full Dova Access...", "Dismiss"}));
    // The dashboard repeats it.
    EXPECT_EQ(window->analyzer()->dashboard()->errorLabel()->text(), banner->text());

    // A name from the file system is shown as written, never as markup.
    model->setScanErrorMessage("Cannot read /data/<b>x</b>");
    settle();
    // A QLabel's default format guesses rich text from tags such as <b>, and text() returns the
    // source string either way. Comparing the text alone would therefore not prove that the tags
    // are shown as characters; the format has to be checked too.
    EXPECT_EQ(banner->textLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(banner->text(), "Cannot read /data/<b>x</b>");

    // The model is read directly after the click, without settling, so the button has to post its
    // message synchronously. The failure to open the settings is reported in the alert banner and
    // not in this one.
    buttonTitled<QPushButton>(banner, "Full Dova Access...")->click();
    EXPECT_EQ(model->alertBannerMessage(), std::optional<std::string>(WorkspaceViewModel::systemSettingsUnavailableMessage));
    buttonTitled<QPushButton>(banner, "Dismiss")->click();
    EXPECT_EQ(model->scanErrorMessage(), std::nullopt);
    settle();
    EXPECT_FALSE(banner->isVisible());
}

TEST_F(WindowTest, PrivacyBannerCountsSkippedFoldersAndHidesDuringScansAndAfterDismiss) {
    BannerRow* banner = window->privacyBanner();
    TreeBuilder builder("/data");
    auto tree = builder.finish();
    // A count above 999 makes the thousands separator visible: 1204 has to read "1,204".
    tree->summary().permissionDeniedCount = 1'204;
    installTree(*model, scanner, tree);
    settle();
    ASSERT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->text(), "1,204 restricted folders were skipped due to macOS privacy (TCC). Grant Full Dova "
                              "Access for complete volume totals.");
    EXPECT_EQ(visibleButtons(banner), (QStringList{"Grant Full Dova Access", "Dismiss"}));

    model->startScan("/elsewhere");
    settle();
    EXPECT_FALSE(banner->isVisible()) << "hidden while a scan runs";
    // Cancelling installs no new tree, so the count of the tree from before the scan applies again
    // and the banner returns. It has not been dismissed yet at this point.
    model->cancelScan();
    settle();
    EXPECT_TRUE(banner->isVisible());

    buttonTitled<QPushButton>(banner, "Dismiss")->click();
    settle();
    EXPECT_FALSE(banner->isVisible());
    // The next scan forgets the dismissal; its tree decides again.
    auto next = TreeBuilder("/data").finish();
    // A count of one checks the singular wording, "folder was" in place of "folders were".
    next->summary().permissionDeniedCount = 1;
    // The outcome is handed to the scanner before the scan starts, so that the scan can finish
    // with this very tree.
    scanner.release("/data", ScanOutcome{.tree = next});
    model->startScan("/data");
    // Both conditions matter: the pointer comparison shows that this tree is installed, and the
    // scan has to be over because the banner stays hidden while one runs.
    ASSERT_TRUE(waitUntil([&] { return model->arena() == next && !model->isScanning(); }));
    settle();
    EXPECT_TRUE(banner->isVisible());
    EXPECT_TRUE(banner->text().startsWith("1 restricted folder was skipped due to macOS privacy")) << banner->text().toStdString();

    // The banner was showing just before, with no dismissal in force, so its going away here can
    // come from the new tree alone.
    auto clean = TreeBuilder("/clean").finish();
    installTree(*model, scanner, clean);
    settle();
    EXPECT_FALSE(banner->isVisible()) << "a tree without skipped folders";
}

// The reveal button depends on a target that is set apart from the message: the first message has
// none and offers Dismiss alone, the second gets one and offers both buttons.
TEST_F(WindowTest, AlertBannerOffersRevealOnlyWithATarget) {
    BannerRow* banner = window->alertBanner();
    model->postBannerMessage("Saved snapshot.");
    settle();
    ASSERT_TRUE(banner->isVisible());
    EXPECT_EQ(visibleButtons(banner), QStringList{"Dismiss"});

    model->postBannerMessage("Moved <b>x</b>");
    model->setAlertBannerRevealURL("/data/<b>x</b>");
    settle();
    EXPECT_EQ(banner->text(), "Moved <b>x</b>");
    EXPECT_EQ(visibleButtons(banner), (QStringList{"Reveal in Finder", "Dismiss"}));
    buttonTitled<QPushButton>(banner, "Reveal in Finder")->click();
    // The path reaches the reveal handler with its angle brackets intact, neither escaped nor
    // stripped for display.
    EXPECT_EQ(revealed, std::vector<std::string>{"/data/<b>x</b>"});

    buttonTitled<QPushButton>(banner, "Dismiss")->click();
    EXPECT_EQ(model->alertBannerMessage(), std::nullopt);
    settle();
    EXPECT_FALSE(banner->isVisible());
}

TEST_F(WindowTest, InformationalLinesGoByThemselvesFailuresStayAndTheBandTakesItsOwnRoom) {
    // A timeout of 200 ms keeps the test short. The waits of 500 ms below last more than twice as
    // long, so a line that ought to go by itself would be gone by the time they end.
    window->setInformationalBannerTimeout(200);
    QWidget* section = window->sectionContent();
    // Taken before a banner shows, so that the section can be checked to get back exactly the
    // height it gave up.
    const int fullHeight = section->height();
    model->postBannerMessage("Saved baseline snapshot (12 folders).");
    settle();
    ASSERT_TRUE(window->alertBanner()->isVisible());
    // Under the section, not over it: the section gives up the band's height.
    const QRect band(window->bannerStack()->mapTo(window.get(), QPoint()), window->bannerStack()->size());
    // Both rectangles are mapped to the window's coordinates, because a widget's own position is
    // relative to its parent and the two could not be compared otherwise.
    const QRect content(section->mapTo(window.get(), QPoint()), section->size());
    EXPECT_FALSE(band.intersects(content)) << band.y() << " " << content.bottom();
    // QRect::bottom() is top + height - 1, so two touching rectangles pass: content of height 400
    // at 0 has its bottom at 399, and a band starting at 400 lies below it.
    EXPECT_GT(band.top(), content.bottom());
    EXPECT_LT(section->height(), fullHeight);
    EXPECT_TRUE(waitUntil([&] { return !model->alertBannerMessage(); }));
    settle();
    EXPECT_FALSE(window->bannerStack()->isVisible());
    EXPECT_EQ(section->height(), fullHeight);

    // Read with a button focused, the line waits for the focus to leave.
    model->postBannerMessage("Copied Top-25 Markdown disk summary to clipboard.");
    settle();
    QPushButton* dismiss = buttonTitled<QPushButton>(window->alertBanner(), "Dismiss");
    // The window's own focus: other windows of a busy display may take the activation.
    dismiss->setFocus();
    ASSERT_EQ(window->focusWidget(), dismiss);
    // The timeout runs out during this wait while the focus is on Dismiss, so the line must
    // outlast its normal time.
    QTest::qWait(500);
    EXPECT_TRUE(model->alertBannerMessage().has_value());
    section->setFocus();
    EXPECT_TRUE(waitUntil([&] { return !model->alertBannerMessage(); }));

    // A failure stays until dismissed: known by its words, or posted as a
    // problem whatever its words, also behind an outcome.
    const std::pair<std::function<void()>, std::string> problems[] = {
        {[&] { model->postBannerMessage("Failed to move report.pdf to the Trash: Permission denied"); },
         "Failed to move report.pdf to the Trash: Permission denied"},
        {[&] { model->postProblemBanner("tmutil timed out after 15 seconds."); }, "tmutil timed out after 15 seconds."},
        {[&] { model->postOutcomeBanner("Thinned snapshots.", std::nullopt, "The ledger is full."); },
         "Thinned snapshots. The ledger is full."},
    };
    // Each case posts one message and outwaits the timeout. The third shows how a problem is
    // appended to an outcome: "Thinned snapshots." and "The ledger is full." become one line
    // joined by a space, and the problem part keeps the whole line up.
    for (const auto& [post, text] : problems) {
        post();
        settle();
        QTest::qWait(500);
        EXPECT_EQ(model->alertBannerMessage(), OptionalText(text));
        EXPECT_TRUE(window->alertBanner()->isVisible()) << text;
        // The banner is emptied before the next case, since a problem still standing would be
        // joined with the message that follows it.
        model->dismissAlertBanner();
    }
    // The same words posted as an outcome go by themselves.
    model->postOutcomeBanner("tmutil timed out after 15 seconds.", std::nullopt);
    // These words stayed when posted as a problem, so here the posting call decides and not the
    // wording.
    EXPECT_TRUE(waitUntil([&] { return !model->alertBannerMessage(); }));
}

// A refusal joined by a later outcome keeps the banner up, both lines read
// whole, past the outcome's own time, until dismissed.
TEST_F(WindowTest, ARefusalJoinedByALaterOutcomeStaysWithBothLines) {
    window->setInformationalBannerTimeout(200);
    const std::string refusal = "The kept copy b.png is gone: 'a.png' was not moved to the Trash.";
    const std::string outcome = "Moved Holiday Photos, Downloads and 10 more items to the Trash.";
    model->postProblemBanner(refusal);
    model->postBannerMessage(outcome);
    settle();
    // Three times the timeout set above, so the outcome's own time has certainly run out.
    QTest::qWait(600);
    settle();
    BannerRow* banner = window->alertBanner();
    EXPECT_TRUE(banner->isVisible());
    // The earlier refusal comes first and the later outcome follows after one space; neither
    // replaces the other.
    EXPECT_EQ(banner->text(), QString::fromStdString(refusal + " " + outcome));
    photographScreen("banner-refusal-and-outcome");
    QLabel* text = banner->textLabel();
    // heightForWidth() is the height the wrapped text needs at the label's present width. A
    // smaller label would cut off the last line.
    EXPECT_GE(text->height(), text->heightForWidth(text->width()));

    buttonTitled<QPushButton>(banner, "Dismiss")->click();
    EXPECT_EQ(model->alertBannerMessage(), std::nullopt);
    settle();
    EXPECT_FALSE(banner->isVisible());
}

// The classification works on the text alone, which is why this test needs no window. It decides
// for messages posted without a kind, so a new or reworded message has to be checked against it.
TEST(BannerKinds, FailuresAndWarningsStayOutcomesGo) {
    // True means that the line may go by itself. The messages the model defines as constants are
    // taken from there, so that a change of their wording is tested here as well.
    const std::pair<const char*, bool> lines[] = {
        {"Saved baseline snapshot (3 folders).", true},
        {"Moved Foo and associated leftovers to Trash.", true},
        {"Exported HTML to audit.html.", true},
        {"All helpful tips and safety walkthroughs restored.", true},
        {"Relocated models (2 GB) and left a verified symlink.", true},
        {WorkspaceViewModel::cancelledMessage, true},
        {WorkspaceViewModel::staleItemsMessage, false},
        {WorkspaceViewModel::systemSettingsUnavailableMessage, false},
        {"Blocked: Photos Library is protected.", false},
        {"Low disk space on Macintosh HD: only 12 GB free (1 GB purgeable).", false},
        {"Critical low disk space on Data: only 2 GB free (0 B purgeable).", false},
        {"Failed to move a.bin: Permission denied", false},
        {"Advisory only: run 'docker system prune' in Terminal or Docker Desktop.", false},
    };
    for (const auto& [line, informational] : lines) {
        EXPECT_EQ(ui::MainWorkspaceView::isInformationalBanner(line), informational) << line;
    }
}

TEST_F(WindowTest, ProgressRowShowsTheRunningScanAndCancelHidesItAtOnce) {
    auto* workspace = window->analyzer();
    EXPECT_TRUE(workspace->showsDashboard());
    EXPECT_FALSE(window->progressRow()->isVisible());

    // No outcome is released for this path, so the scan keeps running and the progress values
    // below can be set by hand.
    model->startScan("/data");
    settle();
    EXPECT_FALSE(workspace->showsDashboard()) << "the first scan replaces the dashboard at once";
    EXPECT_TRUE(window->progressRow()->isVisible());

    ScanProgress progress;
    // The values are picked to show the formatting: 1234 files get a separator, 1,234,567 bytes
    // become 1.23 MB in decimal units, and 12.34 seconds are cut to one decimal, 12.3s.
    progress.filesScanned = 1'234;
    progress.directoriesScanned = 56;
    progress.bytesScanned = 1'234'567;
    progress.elapsedSeconds = 12.34;
    progress.currentPath = "/data/photos/2024";
    progress.permissionErrors = 3;
    model->setScanProgress(progress);
    settle();
    ui::ScanProgressBar* bar = window->progressBar();
    EXPECT_EQ(bar->findChild<QLabel*>("scanSummary")->text(), "Scanning 1,234 files \u2022 56 folders \u2022 1.23 MB (12.3s)");
    EXPECT_EQ(bar->findChild<ui::ElidedLabel*>("scanCurrentPath")->text(), "/data/photos/2024");
    // A path that looks like markup stays text, in the row and in its tooltip.
    progress.currentPath = "/data/<img src=x>";
    model->setScanProgress(progress);
    settle();
    // Qt can read a tooltip as rich text, so the test parses it as HTML and takes the plain text
    // back. An unescaped tag would be read as an image and would not return as these characters.
    const QString tip = bar->findChild<ui::ElidedLabel*>("scanCurrentPath")->toolTip();
    EXPECT_EQ(QTextDocumentFragment::fromHtml(tip).toPlainText(), "/data/<img src=x>");
    QLabel* restricted = bar->findChild<QLabel*>("scanRestricted");
    EXPECT_TRUE(restricted->isVisible());
    EXPECT_EQ(restricted->text(), "3 TCC/restricted");
    // The count is drawn in the warning accent, and a theme switch recolours
    // it in place.
    const auto drawnIn = [restricted](QRgb expected) {
        // The label is rendered into an image and searched for one pixel near the expected colour.
        // The tolerance of 2 per channel absorbs small rounding, while the blended pixels at the
        // edges of the glyphs simply do not match.
        const QImage picture = restricted->grab().toImage();
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                const QColor pixel = picture.pixelColor(x, y);
                if (std::abs(pixel.red() - qRed(expected)) <= 2 && std::abs(pixel.green() - qGreen(expected)) <= 2 &&
                    std::abs(pixel.blue() - qBlue(expected)) <= 2) {
                    return true;
                }
            }
        }
        return false;
    };
    // The palette belongs to the whole application and would leak into later tests. The checks up
    // to its restoration are EXPECTs, which do not leave the function, so the restoring line is
    // reached even when one fails.
    const QPalette saved = QApplication::palette();
    QApplication::setPalette(QApplication::style()->standardPalette());
    settle();
    // The palette shows which colour was assigned, the pixels show that it is really the one
    // drawn. Both are checked under each theme.
    EXPECT_EQ(restricted->palette().color(QPalette::WindowText).rgb(), qRgb(140, 77, 5));
    EXPECT_TRUE(drawnIn(qRgb(140, 77, 5)));
    QPalette dark = QApplication::style()->standardPalette();
    // Changing the window colour and its text is enough to make the theme count as dark, and the
    // accent has to switch to its lighter variant.
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::WindowText, QColor(0xf0, 0xf0, 0xf0));
    QApplication::setPalette(dark);
    settle();
    EXPECT_EQ(restricted->palette().color(QPalette::WindowText).rgb(), qRgb(250, 184, 82));
    EXPECT_TRUE(drawnIn(qRgb(250, 184, 82)));
    QApplication::setPalette(saved);
    // With a count of zero the label is hidden; it does not read "0 TCC/restricted".
    progress.permissionErrors = 0;
    model->setScanProgress(progress);
    settle();
    EXPECT_FALSE(restricted->isVisible());

    EXPECT_TRUE(bar->findChild<ui::BusyIndicator*>()->isVisible());
    // The animated indicator gives way to a still hourglass within this call, as nothing settles
    // before the checks.
    window->setReduceMotion(true);
    EXPECT_FALSE(bar->findChild<ui::BusyIndicator*>()->isVisible());
    QLabel* hourglass = bar->findChild<QLabel*>("hourglass");
    EXPECT_TRUE(hourglass->isVisible());
    // The symbol's name is kept as a property, so the icon can be identified without comparing
    // pixels.
    EXPECT_EQ(hourglass->property("symbolName").toString(), "hourglass");

    // The scan thread is still waiting, yet the row goes at once.
    buttonTitled<QPushButton>(bar, "Cancel")->click();
    // Read straight after the click: cancelling has to clear the flag itself and cannot leave that
    // to the end of the scan thread.
    EXPECT_FALSE(model->isScanning());
    settle();
    EXPECT_FALSE(window->progressRow()->isVisible());
    EXPECT_TRUE(workspace->showsDashboard()) << "no tree and no scan";
}
