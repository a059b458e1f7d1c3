// The two delete confirmations of the Trash flow: their texts, their
// buttons, and that every close but the destructive button withdraws the
// request and answers a waiting caller exactly once.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>

#include <cstdlib>

#include "WindowTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;
using duvi::SafeFileOperations::OpenFileConflict;
using duvi::SafeFileOperations::PartialBatchResult;

namespace {

// The request carries one path under TMPDIR, so that variable must be set: getenv returns null
// otherwise, and a std::string cannot be built from null. The paths inside the conflicts are
// independent of it and only feed the text of the box.
TrashConfirmationRequest trashRequest(std::string id, std::vector<OpenFileConflict> conflicts) {
    TrashConfirmationRequest request;
    request.id = std::move(id);
    // Inside the test's own home: a confirmation really moves it.
    request.urls = {std::string(std::getenv("TMPDIR")) + "/t"};
    request.openConflicts = std::move(conflicts);
    return request;
}

// The two URLs and the mount path come back in the box as "Target: 2 items under /mnt/share.", so
// changing them here breaks that expected text. The permanent flag selects the wording and the
// title of the destructive button.
RemoteDeleteWarningRequest remoteRequest(std::string id, bool permanent) {
    RemoteDeleteWarningRequest request;
    request.id = std::move(id);
    request.volumeName = "Share";
    request.mountPath = "/mnt/share";
    request.urls = {"/mnt/share/a", "/mnt/share/b"};
    request.requiresPermanentFallback = permanent;
    return request;
}

// Sorted, so a comparison does not depend on the order in which the box lists its buttons.
// Expected lists must therefore be written alphabetically, for example "Cancel" before "Move to
// Trash Anyway".
QStringList buttonTitles(QMessageBox* box) {
    QStringList titles;
    for (QAbstractButton* button : box->buttons()) titles << button->text();
    titles.sort();
    return titles;
}

} // namespace

TEST_F(WindowTest, FilesInUseNamesTheFirstConflictAndEscapeWithdrawsTheRequest) {
    std::vector<PartialBatchResult> answers;
    // Three conflicts from two processes: the first entry supplies the name, PID and example path,
    // while the total counts all the entries.
    model->requestTrashConfirmation(trashRequest("r1", {{4242, "python3", "/tmp/t/a.bin"},
                                                        {4242, "python3", "/tmp/t/b.bin"},
                                                        {77, "vim", "/tmp/t/c.txt"}}),
                                    [&](const PartialBatchResult& result) { answers.push_back(result); });
    settle();
    QMessageBox* box = window->trashAlert();
    // A fatal check, because the lines below dereference the pointer.
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowTitle(), "Files Currently In Use");
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    // Process names and file paths are put into this text. As plain text, a name that contains
    // markup is shown literally instead of being rendered.
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    // The 3 counts every conflict in the request, the one of vim included, not just the two held
    // by python3.
    EXPECT_EQ(box->text(), "python3 (PID 4242) currently has open file handles (3 total) inside this selection, such "
                           "as /tmp/t/a.bin.\n\nMoving to Trash while open can cause data loss or APFS Ghost Space "
                           "until that app quits.");
    EXPECT_EQ(buttonTitles(box), (QStringList{"Cancel", "Move to Trash Anyway"}));

    // The key goes to the box rather than to the model, so the whole way from the widget through
    // the withdrawn request to the caller's callback is exercised.
    QTest::keyClick(box, Qt::Key_Escape);
    settle();
    EXPECT_EQ(model->pendingTrashConfirmation(), std::nullopt);
    // Exactly one answer: a second one from the closing of the box would make this 2. Being fatal,
    // it also guards the access to answers[0].
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].succeededURLs.empty());
    EXPECT_EQ(answers[0].failedError, std::optional<std::string>("Cancelled."));
    EXPECT_EQ(window->trashAlert(), nullptr);
}

TEST_F(WindowTest, FilesInUseWithoutConflictsAndTheDestructiveButtonAnswerOnce) {
    std::vector<PartialBatchResult> answers;
    // With no conflicts there is no process to name, so the box falls back to a general sentence
    // without PID, count or example path.
    model->requestTrashConfirmation(trashRequest("r2", {}),
                                    [&](const PartialBatchResult& result) { answers.push_back(result); });
    settle();
    QMessageBox* box = window->trashAlert();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "An open process currently holds handles inside this selection.");
    buttonTitled(box, "Move to Trash Anyway")->click();
    settle();
    EXPECT_EQ(model->pendingTrashConfirmation(), std::nullopt);
    // Confirmed, then closed: the closing finds nothing left to withdraw.
    ASSERT_TRUE(waitUntil([&] { return !answers.empty() && model->cleanupOperationsInFlight() == 0; }));
    ASSERT_EQ(answers.size(), 1u);
    // Only the cancel answer is ruled out. The move really runs, so a success without an error
    // passes here, and so does a failure with another message.
    EXPECT_NE(answers[0].failedError, std::optional<std::string>("Cancelled."));

    // A newer request replaces the shown one; the replaced caller is answered.
    std::vector<std::string> order;
    model->requestTrashConfirmation(trashRequest("r3", {}), [&](const PartialBatchResult&) { order.push_back("r3"); });
    settle();
    // A QPointer turns null when its box is deleted. A raw pointer could compare equal to a new
    // box allocated at the same address and make the check below fail by chance.
    QPointer<QMessageBox> first = window->trashAlert();
    model->requestTrashConfirmation(trashRequest("r4", {}), [&](const PartialBatchResult&) { order.push_back("r4"); });
    settle();
    // The arrival of r4 alone has answered r3, while r4 itself is still waiting for a button.
    EXPECT_EQ(order, std::vector<std::string>{"r3"});
    ASSERT_NE(window->trashAlert(), nullptr);
    EXPECT_NE(window->trashAlert(), first.data());
    buttonTitled(window->trashAlert(), "Cancel")->click();
    settle();
    // Cancelling adds r4 once and does not answer r3 a second time.
    EXPECT_EQ(order, (std::vector<std::string>{"r3", "r4"}));
}

TEST_F(WindowTest, NetworkShareWarningNamesItsTargetAndEscapeCancels) {
    struct Case {
        bool permanent;
        const char* button;
        const char* sentence;
    };
    // Each sentence begins with the quote that closes the share's name, so the joined text reads
    // "Items on network share 'Share' may be deleted" in the first case.
    for (const Case& c : {Case{false, "Continue Delete", "' may be deleted immediately without macOS Trash recovery"},
                          Case{true, "Permanently Delete",
                               "' will be deleted immediately without macOS Trash recovery because this share does not "
                               "support Trash."}}) {
        SCOPED_TRACE(c.button);
        // Fresh for each case, so the count below covers this request alone. The request must also
        // be withdrawn by the end of the turn, since the same model serves the next case.
        std::vector<PartialBatchResult> answers;
        model->requestRemoteDeleteWarning(remoteRequest(c.button, c.permanent),
                                          [&](const PartialBatchResult& result) { answers.push_back(result); });
        settle();
        QMessageBox* box = window->remoteDeleteAlert();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), "Network Share Delete Warning");
        EXPECT_EQ(box->text(), QString("Items on network share 'Share") + c.sentence +
                                   "\n\nTarget: 2 items under /mnt/share.");
        EXPECT_EQ(buttonTitles(box), (QStringList{"Cancel", c.button}));
        QTest::keyClick(box, Qt::Key_Escape);
        settle();
        EXPECT_EQ(model->pendingRemoteDeleteWarning(), std::nullopt);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].failedError, std::optional<std::string>("Cancelled."));
    }
}
