// The main window's two cleanup alerts over a real folder scanned at start-up:
// clicking their buttons moves, keeps or deletes exactly what they showed.
// With ORV_TEST_PICTURE_DIR set, each alert is also photographed over the
// window (import -window root) for a look by eye.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>

#include <cstdlib>
#include <filesystem>

#include "CleanupTestSupport.h"
#include "Shell/Window/MainWorkspaceView.h"
#include "WindowTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;
using duvi::SafeFileOperations::PartialBatchResult;
namespace fs = std::filesystem;

namespace {

// Tests write their files first, because start() scans the folder and later checks rely on the
// tree that scan built. From there a test asks the model for a move, waits until the window shows
// its alert, clicks a button on it and waits with settled() for the outcome. Outcomes are read
// from three places that have to agree: the disk, the model's tree and ledger, and the result
// passed to the request's callback.
class CleanupAlerts : public ScannedWindowTest {
protected:
    /// Writes the fixture first; `share` names a folder in it mounted as a share without a Trash.
    void start(const std::string& share = {}) {
        // The share service is replaced only when a name is given, so start() without an argument
        // keeps the services as the environment set them.
        startWindow([&](WorkspaceServices& services) {
            if (!share.empty()) services.shares = shareWithoutTrash(fixtureRoot() + "/" + share);
        });
    }
    std::string write(const std::string& relative, std::size_t size) {
        const std::string target = fixtureRoot() + "/" + relative;
        fs::create_directories(fs::path(target).parent_path());
        // The stream is a temporary, so the file is flushed and closed before the path is
        // returned, and a scan or a child process started next finds its full size.
        std::ofstream(target) << std::string(size, 'x');
        return target;
    }
    bool settled(const std::function<bool()>& predicate) const { return cleanupSettled(*model, predicate); }
    std::string trashFiles() const { return env.home.dataHome() + "/Trash/files"; }

};

// Matches the exact button text and gives null when there is none, which the share test uses to
// tell the second warning from the first.
QAbstractButton* button(QMessageBox* box, const QString& text) {
    for (QAbstractButton* candidate : box->buttons()) {
        if (candidate->text() == text) return candidate;
    }
    return nullptr;
}

} // namespace

TEST_F(CleanupAlerts, FilesInUseCancelKeepsThePathAndMoveAnywayMovesTheNode) {
    const std::string held = write("held.log", 4'000);
    write("other.bin", 8'000);
    start();
    // The first exec opens the file on descriptor 3 and the second replaces bash with sleep in the
    // same process. The descriptor is inherited, so the alert has to name sleep under the pid that
    // the holder reports.
    RunningChild holder({"/bin/bash", "-c", "exec 3<'" + held + "'; exec sleep 600"});
    // The file must already be open when the move is requested, otherwise there would be no
    // conflict to warn about.
    ASSERT_TRUE(holder.waitUntilHolding(held));

    std::vector<PartialBatchResult> answers;
    model->trashURLs({held}, "Dual-Pane Explorer", [&](const PartialBatchResult& r) { answers.push_back(r); });
    ASSERT_TRUE(waitUntil([&] { return window->trashAlert() != nullptr && window->trashAlert()->isVisible(); }));
    QMessageBox* box = window->trashAlert();
    EXPECT_EQ(box->windowTitle(), "Files Currently In Use");
    EXPECT_EQ(box->text().toStdString(),
              "sleep (PID " + std::to_string(holder.pid()) +
                  ") currently has open file handles (1 total) inside this selection, such as " + held +
                  ".\n\nMoving to Trash while open can cause data loss or APFS Ghost Space until that app quits.");
    photographScreen("files-in-use");
    QTest::mouseClick(button(box, "Cancel"), Qt::LeftButton);
    ASSERT_TRUE(settled([&] { return !answers.empty(); }));
    // Cancelling still answers the callback: one result, with an empty first field and the message
    // "Cancelled.".
    EXPECT_EQ(answers, (std::vector<PartialBatchResult>{{{}, std::string("Cancelled.")}}));
    EXPECT_TRUE(fs::exists(held));

    // The id is looked up while the file is still in place, since the removed flag is checked on
    // this node after the move.
    const NodeID node = *model->arena()->nodeIDForPath(held);
    model->moveNodesToTrash({node});
    ASSERT_TRUE(waitUntil([&] { return window->trashAlert() != nullptr && window->trashAlert()->isVisible(); }));
    QTest::mouseClick(button(window->trashAlert(), "Move to Trash Anyway"), Qt::LeftButton);
    // This request carries no callback, so the first ledger entry is the sign that the move is
    // done.
    ASSERT_TRUE(settled([&] { return model->ledgerEntries().size() == 1; }));
    EXPECT_FALSE(fs::exists(held));
    EXPECT_TRUE(fs::exists(trashFiles() + "/held.log"));
    EXPECT_TRUE(model->arena()->node(node).isRemoved);
    // The second move went through another call, so the first request's callback must not have
    // been run again.
    EXPECT_EQ(answers.size(), 1u);
}

TEST_F(CleanupAlerts, ConfirmingAfterARescanMovesOnlyTheShownFile) {
    const std::string held = write("deep/held.log", 4'000);
    for (int i = 0; i < 5; ++i) write("f" + std::to_string(i) + ".bin", 1'000 + i);
    start();
    RunningChild holder({"/bin/bash", "-c", "exec 3<'" + held + "'; exec sleep 600"});
    ASSERT_TRUE(holder.waitUntilHolding(held));
    model->moveNodesToTrash({*model->arena()->nodeIDForPath(held)});
    ASSERT_TRUE(waitUntil([&] { return window->trashAlert() != nullptr && window->trashAlert()->isVisible(); }));

    // Items added to the root take the first ids of the new tree, so the
    // shown id names another item there.
    const NodeID shownID = *model->arena()->nodeIDForPath(held);
    for (int i = 0; i < 5; ++i) write("g" + std::to_string(i) + ".bin", 100);
    const auto previous = model->arena();
    model->refreshAll();
    // A different arena shows that the rescan has replaced the tree; the scanning flag alone could
    // be read before the new scan has begun.
    ASSERT_TRUE(waitUntil([&] { return model->arena() != previous && !model->isScanning(); }));
    const auto fresh = model->arena();
    // Without this the test would prove nothing: if the id still named the held file, moving by
    // the stale id would give the right result too.
    ASSERT_NE(fresh->fullPath(shownID), held);
    const NodeID heldNow = *fresh->nodeIDForPath(held);
    // The flags of the new tree are recorded before the click, so that a change to a node other
    // than the held file shows up afterwards.
    std::vector<bool> removedBefore;
    for (NodeID id = 0; id < fresh->nodeCount(); ++id) removedBefore.push_back(fresh->node(id).isRemoved);

    // The alert opened before the rescan has to be still there, as its button is the one being
    // tested.
    ASSERT_NE(window->trashAlert(), nullptr);
    QTest::mouseClick(button(window->trashAlert(), "Move to Trash Anyway"), Qt::LeftButton);
    ASSERT_TRUE(settled([&] { return model->ledgerEntries().size() == 1; }));
    EXPECT_EQ(model->ledgerEntries()[0].affectedPaths, std::vector<std::string>{held});
    std::vector<std::string> trashed;
    for (const auto& entry : fs::directory_iterator(trashFiles())) trashed.push_back(entry.path().filename());
    EXPECT_EQ(trashed, std::vector<std::string>{"held.log"});
    for (NodeID id = 0; id < fresh->nodeCount(); ++id) {
        // The held file's node must now be removed, and the others must have the flag they had
        // before the click. The bool() turns the element proxy of vector<bool> into a plain value
        // for the comparison.
        EXPECT_EQ(fresh->node(id).isRemoved, id == heldNow ? true : bool(removedBefore[id])) << fresh->fullPath(id);
    }
}

TEST_F(CleanupAlerts, NetworkShareWarningCancelsThenDeletesPermanently) {
    const std::string a = write("share/a.bin", 100);
    const std::string b = write("share/b.bin", 100);
    start("share");
    const std::string mount = fixtureRoot() + "/share";

    std::vector<PartialBatchResult> answers;
    model->trashURLs({a, b}, "Dual-Pane Explorer", [&](const PartialBatchResult& r) { answers.push_back(r); });
    ASSERT_TRUE(waitUntil([&] { return window->remoteDeleteAlert() != nullptr && window->remoteDeleteAlert()->isVisible(); }));
    QMessageBox* box = window->remoteDeleteAlert();
    EXPECT_EQ(box->windowTitle(), "Network Share Delete Warning");
    EXPECT_EQ(box->text().toStdString(), "Items on network share 'Share' may be deleted immediately without macOS Trash "
                                         "recovery\n\nTarget: 2 items under " + mount + ".");
    ASSERT_NE(button(box, "Continue Delete"), nullptr);
    photographScreen("network-share");
    QTest::mouseClick(button(box, "Cancel"), Qt::LeftButton);
    ASSERT_TRUE(settled([&] { return !answers.empty(); }));
    EXPECT_EQ(answers, (std::vector<PartialBatchResult>{{{}, std::string("Cancelled.")}}));

    model->trashURLs({a, b}, "Dual-Pane Explorer", [&](const PartialBatchResult& r) { answers.push_back(r); });
    ASSERT_TRUE(waitUntil([&] { return window->remoteDeleteAlert() != nullptr && window->remoteDeleteAlert()->isVisible(); }));
    QTest::mouseClick(button(window->remoteDeleteAlert(), "Continue Delete"), Qt::LeftButton);
    // Both steps are reached through the same accessor, so being visible is not enough: the
    // "Permanently Delete" button marks the second warning. The box is fetched again below for the
    // same reason.
    ASSERT_TRUE(waitUntil([&] {
        QMessageBox* next = window->remoteDeleteAlert();
        return next != nullptr && next->isVisible() && button(next, "Permanently Delete") != nullptr;
    }));
    box = window->remoteDeleteAlert();
    const std::string text = box->text().toStdString();
    EXPECT_EQ(text, "Items on network share 'Share' will be deleted immediately without macOS Trash recovery because "
                    "this share does not support Trash.\n\nTarget: 2 items under " + mount + ".");
    photographScreen("network-share-permanent");
    // Continuing past the first warning must not answer the request. The one answer so far is the
    // earlier cancellation.
    EXPECT_EQ(answers.size(), 1u);
    QTest::mouseClick(button(box, "Permanently Delete"), Qt::LeftButton);
    ASSERT_TRUE(settled([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers[1].succeededURLs, (std::vector<std::string>{a, b}));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
    // The home Trash must not hold the file either, which tells a permanent deletion from a move
    // to another volume's Trash.
    EXPECT_FALSE(fs::exists(trashFiles() + "/a.bin"));
    // Two files deleted by one request make a single ledger entry, and the cancelled request left
    // none.
    ASSERT_EQ(model->ledgerEntries().size(), 1u);
    EXPECT_EQ(model->ledgerEntries()[0].kind, SafeOperationKind::permanentDelete);
    EXPECT_EQ(model->ledgerEntries()[0].summary,
              "Permanently deleted 2 items on network share 'Share' (remoteVolume: true, no Trash recovery)");
}
