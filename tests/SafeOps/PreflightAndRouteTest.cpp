/*
 * Tests the checks that run before files are moved or deleted: protected paths, files held open,
 * running programs, evicted cloud items, and the choice between Trash and permanent deletion. Open
 * files and running programs are tested with real child processes on temporary files, so these
 * tests wait until a child is visible before they check the result. Cloud state comes from a
 * replaced CloudPlatform, which has to be put back afterwards, and remote volumes are imitated by
 * path predicates passed to DeleteSafetyGuard. Refusals are compared by their full message, and
 * several tests then look at the disk to see that nothing was touched.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "ErrorText.h"
#include "SafeOps/DeleteSafetyGuard.h"
#include "SafeOps/SafeFileOperationsArchive.h"
#include "SafeOps/SafeFileOperationsCloud.h"
#include "SafeOps/SafeFileOperationsFileManager.h"
#include "SafeOps/SafeFileOperationsPreflight.h"
#include "SafeOps/SafeFileOperationsProtection.h"
#include "SafeOps/SafeFileOperationsRelocation.h"
#include "SafeOps/SafeFileOperationsVolumes.h"
#include "TestSupport.h"

using namespace duvi;
namespace ops = duvi::SafeFileOperations;

namespace {

// A child process started without a shell; killed and reaped on destruction.
class Child {
public:
    // Returns as soon as the fork is done, perhaps before the new program has started, so callers
    // must wait for its effect. execv does not search PATH, hence argv[0] has to be a full path,
    // and it needs the list to end with a null pointer. If the program cannot be started, the
    // child exits with 127.
    explicit Child(std::vector<std::string> argv) {
        pid_ = ::fork();
        if (pid_ == 0) {
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
    }
    // SIGKILL cannot be caught, so the wait after it ends promptly, and reaping the child leaves
    // no zombie behind for later tests.
    ~Child() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// Polls up to 100 times with 20 ms between tries, so it gives up after roughly two seconds plus
// the time the predicate itself takes.
template <class Predicate>
bool eventually(Predicate predicate) {
    for (int i = 0; i < 100; ++i) {
        if (predicate()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace

TEST(Preflight, BlocksProtectedAndSacredTargetsWithoutProbingThem) {
    test::TempDir dir;
    const auto taxes = dir.makeDir("Taxes");
    const auto pdf = dir.writeFile("Taxes/a.pdf", "x");
    // The PDF is passed before its folder, yet the folder is expected first in the result. A path
    // that is itself listed appears bare, while one inside it names the listed folder that
    // protects it.
    const auto result = ops::preflightCheck({pdf, "/usr/lib", taxes}, true, ops::PathList{taxes});
    EXPECT_EQ(result.blockedProtectedPaths, std::vector<std::string>{"/usr/lib"});
    EXPECT_EQ(result.blockedUserProtectedPaths,
              (std::vector<std::string>{taxes, pdf + " (Sacred: " + taxes + ")"}));
    EXPECT_TRUE(result.openFileConflicts.empty());
    EXPECT_TRUE(result.hasHardBlocks());
    EXPECT_FALSE(result.hasWarnings());

    const auto empty = ops::preflightCheck({}, true, ops::PathList{});
    // With no targets the result equals a default one, so an empty selection neither blocks nor
    // warns.
    EXPECT_EQ(empty, ops::PreflightCheckResult{});
    EXPECT_FALSE(empty.hasHardBlocks() || empty.hasWarnings());
}

TEST(Preflight, ProbesSixteenRootsListsTheRestAndFindsHolders) {
    test::TempDir dir;
    std::vector<std::string> files;
    // Adding 10 gives the names f10 to f29. With two digits throughout, sorting by name keeps the
    // order of creation, so first and last mean the same either way.
    for (int i = 0; i < 20; ++i) files.push_back(dir.writeFile("f" + std::to_string(i + 10), "x"));
    // The last file is beyond the limit; the first is held open by tail -f.
    Child tailFirst({"/usr/bin/tail", "-f", files.front()});
    Child tailLast({"/usr/bin/tail", "-f", files.back()});
    // Waits until both holders are visible; otherwise a missing conflict below could just mean
    // that tail had not opened its file yet.
    ASSERT_TRUE(eventually([&] { return !ops::findOpenFiles(files.front(), true, 0).empty(); }));
    ASSERT_TRUE(eventually([&] { return !ops::findOpenFiles(files.back(), true, 0).empty(); }));

    const auto result = ops::preflightCheck(files, true, ops::PathList{});
    // 20 files less the 16 probed leaves 4, f26 to f29. The last one really is held open, but must
    // be listed as unchecked and not as a conflict.
    ASSERT_EQ(result.unprobedPaths.size(), 4u);
    EXPECT_EQ(result.unprobedPaths.back(), files.back() + " (not checked for open files)");
    ASSERT_EQ(result.openFileConflicts.size(), 1u);
    EXPECT_EQ(result.openFileConflicts[0].pid, tailFirst.pid());
    EXPECT_EQ(result.openFileConflicts[0].processName, "tail");
    EXPECT_EQ(result.openFileConflicts[0].openPath, files.front());
    EXPECT_TRUE(result.hasWarnings());
    EXPECT_FALSE(result.hasHardBlocks());

    // A folder covers the files inside it, and each holder is listed once.
    const auto folderAndFile = ops::preflightCheck({files.front(), dir.path()}, true, ops::PathList{});
    // Two targets are within the limit. Searching the folder now also finds the holder of f29, and
    // the holder of f10, covered by both targets, counts once: two conflicts in total.
    EXPECT_TRUE(folderAndFile.unprobedPaths.empty());
    EXPECT_EQ(folderAndFile.openFileConflicts.size(), 2u);
}

TEST(Preflight, FilesHeldOpenBehindALinkAreFoundAndBlockRelocation) {
    test::TempDir dir;
    const auto file = dir.writeFile("real/dir/disk.img", "image");
    const auto destination = dir.makeDir("drive");
    ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
    // The link sits in the middle of the path, so the target's spelling differs from the real path
    // although its last component is an ordinary folder.
    const std::string target = dir / "link/dir";
    // The holder names the file by its real path, as the kernel does.
    Child holder({"/bin/sh", "-c", "exec 3<'" + file + "'; exec sleep 30"});
    // The shell opens the file and then replaces itself with sleep under the same PID. Waiting for
    // the name "sleep" matters because the error text below contains it; a check made too early
    // could still see the shell.
    ASSERT_TRUE(eventually([&] {
        const auto found = ops::findOpenFiles(file, true, 1);
        return !found.empty() && found[0].processName == "sleep";
    }));

    const auto result = ops::preflightCheck({target}, true, ops::PathList{});
    ASSERT_EQ(result.openFileConflicts.size(), 1u);
    EXPECT_EQ(result.openFileConflicts[0].pid, holder.pid());
    // The conflict gives the file's real path, not one spelled through the link.
    EXPECT_EQ(result.openFileConflicts[0].openPath, file);
    EXPECT_TRUE(result.hasWarnings());

    EXPECT_EQ(test::errorOf([&] { ops::relocateWithSymlink(target, destination, true); }),
              "Blocked: 'sleep' (PID " + std::to_string(holder.pid()) +
                  ") currently has files open inside dir. Close it before relocating.");
    // The refusal has to come before any work: the file still has its content and the destination
    // is empty.
    EXPECT_EQ(test::captureShell("cat '" + file + "'"), "image");
    EXPECT_EQ(test::captureShell("ls -A '" + destination + "'"), "");
}

TEST(Preflight, AFolderHoldingARunningExecutableIsBlocked) {
    test::TempDir dir;
    const auto app = dir.makeDir("Tool.app");
    dir.makeDir("Tool.app/bin");
    // A private copy of sleep gives the folder an executable that can be run from inside it,
    // independent of the programs installed on the machine.
    ASSERT_EQ(test::runShell("cp /bin/sleep '" + app + "/bin/sleep'"), 0);
    Child running({app + "/bin/sleep", "30"});
    // Until execv has taken effect, the child is still running the test program, so the conflict
    // may take a moment to appear.
    ASSERT_TRUE(eventually([&] { return !ops::preflightCheck({app}, true, ops::PathList{}).runningAppConflicts.empty(); }));
    EXPECT_EQ(ops::preflightCheck({app}, true, ops::PathList{}).runningAppConflicts, std::vector<std::string>{"Tool.app"});
    // The counter-check: with the copied program still running, an unrelated file must not be
    // blocked.
    EXPECT_TRUE(ops::preflightCheck({dir.writeFile("other", "x")}, true, ops::PathList{}).runningAppConflicts.empty());
}

TEST(Preflight, EvictableNeedsAConfirmedUploadAndNoPin) {
    test::IsolatedHome home;
    const auto item = home.root().writeFile("home/Library/Mobile Documents/doc.txt", "x");
    const auto saved = CloudPlatform::current();
    // Captured by reference in the lambda below, so assigning to it later changes the reported
    // upload state without installing the platform again. It starts empty, meaning unknown.
    std::optional<bool> uploaded;
    CloudPlatform platform = CloudPlatform::defaults();
    platform.readUbiquitousValues = [&](const std::string&) {
        UbiquitousValues values;
        values.isUploaded = uploaded;
        return std::optional<UbiquitousValues>(values);
    };
    CloudPlatform::setCurrent(platform);
    ProtectedPathsStore store(home.root() / "protected.json");
    EXPECT_FALSE(ops::isEvictableCloudItem(item, store)) << "an unknown upload state is not safe";
    uploaded = true;
    EXPECT_TRUE(ops::isEvictableCloudItem(item, store));
    // The item stays uploaded; the tag alone is enough to turn the answer back to no.
    ops::setFinderTags({"Pinned"}, item);
    EXPECT_FALSE(ops::isEvictableCloudItem(item, store));
    // The current platform is shared by the whole test program, so the saved one must return
    // before other tests run.
    CloudPlatform::setCurrent(saved);
}

namespace {

// Decides by text alone, so no mounted share is needed: /x/Share/a is remote, while /x/Share
// without a trailing slash is not.
const DeleteSafetyGuard::PathTest remoteUnderShare = [](const std::string& p) { return p.find("/Share/") != std::string::npos; };
const DeleteSafetyGuard::PathTest noTrash = [](const std::string&) { return false; };

// Builds a complete confirmation for the given paths, which tests then spoil one field at a time.
// It is dated 72 hours back, and the accepted case below shows that this age does not make it
// invalid.
RemoteVolumeDeleteConfirmation confirmationFor(std::vector<std::string> paths) {
    return {"Share", "/mnt/Share", std::move(paths), true, std::chrono::system_clock::now() - std::chrono::hours(72)};
}

} // namespace

TEST(DeleteRoute, PolicyDecisions) {
    using Policy = DeleteRoutePolicy;
    const ops::PathList none;
    EXPECT_EQ(DeleteSafetyGuard::evaluateDeletePolicy({}, none), Policy::blocked("No target items selected."));
    // One local file among the targets sends the whole selection to the Trash, although the other
    // path is remote.
    EXPECT_EQ(DeleteSafetyGuard::evaluateDeletePolicy({"/tmp/x/local.txt", "/x/Share/a"}, none, remoteUnderShare, noTrash),
              Policy::recoverableTrash());
    // Protection is decided before the route: one system path blocks the whole selection, wherever
    // it stands in the list. The expected text is taken from SafeFileError, so the wording is not
    // repeated here.
    EXPECT_EQ(DeleteSafetyGuard::evaluateDeletePolicy({"/x/Share/a", "/x/Share/b", "/usr"}, none, remoteUnderShare, noTrash),
              Policy::blocked(SafeFileError::protectedSystemPath("/usr").what()));
    // Both targets lie under the protected folder, and the message names the first of them.
    EXPECT_EQ(DeleteSafetyGuard::evaluateDeletePolicy({"/x/Share/a", "/x/Share/b"}, ops::PathList{"/x/Share"},
                                                      remoteUnderShare, noTrash),
              Policy::blocked(SafeFileError::userProtectedPath("/x/Share/a", "/x/Share").what()));
    // The sole target is remote and has no Trash, so the policy does not permit deletion outright
    // but asks for a confirmation.
    const auto remote = DeleteSafetyGuard::evaluateDeletePolicy({"/nonexistent-root/Share/a"}, none, remoteUnderShare, noTrash);
    EXPECT_EQ(remote.kind, Policy::Kind::remotePermanentDeleteRequiresConfirmation);
}

TEST(DeleteRoute, ValidationOfConfirmations) {
    const ops::PathList none;
    // Compares the entire message, so each case shows which check refused and not merely that one
    // did. An exception of another type is not caught and fails the test.
    auto expectMessage = [&](const std::vector<std::string>& targets, const std::optional<RemoteVolumeDeleteConfirmation>& c,
                             const std::string& message) {
        try {
            DeleteSafetyGuard::validateRemotePermanentDelete(targets, c, none, remoteUnderShare, noTrash);
            ADD_FAILURE() << "no error for " << message;
        } catch (const SafeFileError& error) {
            EXPECT_EQ(std::string(error.what()), message);
        }
    };
    const std::vector<std::string> ab{"/x/Share/a", "/x/Share/b"};
    EXPECT_NO_THROW(DeleteSafetyGuard::validateRemotePermanentDelete(ab, confirmationFor(ab), none, remoteUnderShare, noTrash));
    expectMessage({}, confirmationFor(ab), "No target items selected for deletion.");
    // The local file is also absent from the confirmation. Getting the message about local volumes
    // shows that this check runs before the comparison of paths.
    expectMessage({"/x/Share/a", "/tmp/local.txt"}, confirmationFor(ab),
                  "Permanent delete is blocked for 'local.txt': Trash-capable and local volumes must route through macOS "
                  "Trash or Zip & Trash.");
    auto unacknowledged = confirmationFor(ab);
    unacknowledged.userAcknowledgedNoTrashRecovery = false;
    auto blankName = confirmationFor(ab);
    // A name made of spaces counts as no name, so checking for an empty string would not be
    // enough.
    blankName.volumeName = "   ";
    // A missing confirmation, one without the acknowledgement and one without a usable name all
    // end in the same refusal.
    for (const auto& bad : {std::optional<RemoteVolumeDeleteConfirmation>(), std::optional(unacknowledged), std::optional(blankName)}) {
        expectMessage(ab, bad,
                      "Permanent delete on a non-Trashable remote volume requires explicit RemoteVolumeDeleteConfirmation.");
    }
    // Two of the three paths are confirmed, but one extra is enough to refuse the request as a
    // whole.
    expectMessage({"/x/Share/a", "/x/Share/b", "/x/Share/c"}, confirmationFor(ab),
                  "Remote delete confirmation mismatch: 'c' was not included in confirmed targetPaths.");
}

TEST(DeleteRoute, ConfirmedDeleteRemovesOnlyAfterValidation) {
    test::TempDir dir;
    const auto a = dir.writeFile("Share/a", "x");
    // The temporary folder is really local; this predicate makes it pass as remote so that an
    // actual deletion can be tried.
    const DeleteSafetyGuard::PathTest remote = [](const std::string&) { return true; };
    EXPECT_THROW(DeleteSafetyGuard::permanentlyDeleteRemoteWithConfirmation({a}, std::nullopt, ops::PathList{}, remote, noTrash),
                 SafeFileError);
    // The shell's test -e exits with 0 when the path exists: the refused call must leave the file
    // in place.
    EXPECT_TRUE(test::runShell("test -e '" + a + "'") == 0);
    const auto result =
        DeleteSafetyGuard::permanentlyDeleteRemoteWithConfirmation({a}, confirmationFor({a}), ops::PathList{}, remote, noTrash);
    EXPECT_EQ(result.succeededURLs, std::vector<std::string>{a});
    EXPECT_FALSE(test::runShell("test -e '" + a + "'") == 0);
}

TEST(DeleteRoute, LocalFilesSupportTrash) {
    test::TempDir dir;
    // No predicates are passed here, so both calls examine the real volume of the temporary
    // folder.
    EXPECT_TRUE(DeleteSafetyGuard::supportsTrash(dir.writeFile("f", "x")));
    EXPECT_FALSE(DeleteSafetyGuard::isRemoteNonLocalVolume(dir.path()));
}

TEST(VolumeNames, InferredNames) {
    // Covers macOS and Linux mount layouts. In the second row the name follows the inner Volumes,
    // not the one below /System. The rows under /nonexistent-root show that a name can be worked
    // out from the path's text without the volume being there.
    const std::pair<std::string, std::string> cases[] = {
        {"/Volumes/Backup/Photos", "Backup"},
        {"/System/Volumes/Data/Volumes/Backup/x", "Backup"},
        {"/mnt/Backup/x", "Backup"},
        {"/nonexistent-root/Drive/KestruneRelocated/x", "Drive"},
        {"/nonexistent-root/Folder/item", "Folder"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(ops::inferExternalVolumeName(path), name) << path;
    // The volume is not mounted, but its name is still filled in, so a message can tell the user
    // which drive to connect.
    const auto reach = ops::externalVolumeReachability("/Volumes/Gone/KestruneRelocated/x");
    EXPECT_FALSE(reach.isReachable);
    EXPECT_EQ(reach.volumeName, "Gone");
}

TEST(DatalessItems, AreReportedAndNeverCopiedArchivedOrRelocated) {
    test::TempDir dir;
    const auto present = dir.writeFile("cloud/present.txt", "p");
    const auto stub = dir.writeFile("cloud/stub.txt");
    const auto saved = CloudPlatform::current();
    CloudPlatform platform = CloudPlatform::defaults();
    // Marks one ordinary file as evicted. The path is captured by value, so the predicate does not
    // depend on the local variable.
    platform.isDataless = [stub](const std::string& p) { return p == stub; };
    CloudPlatform::setCurrent(platform);
    // Puts the platform back in its destructor, so this also happens when an exception leaves the
    // test early.
    struct Restore {
        CloudPlatform saved;
        ~Restore() { CloudPlatform::setCurrent(saved); }
    } restore{saved};

    const auto result = ops::preflightCheck({stub}, true, ops::PathList{});
    EXPECT_EQ(result.cloudStubPaths, std::vector<std::string>{stub});
    // An evicted item produces a warning in the preflight result; the operations tested below
    // refuse it themselves.
    EXPECT_TRUE(result.hasWarnings());
    EXPECT_FALSE(ops::isDatalessCloudItem(dir / "cloud/missing"));

    const auto out = dir.makeDir("out");
    // The present file stands first in the list. It must not be copied either, so the items have
    // to be checked before any copying begins.
    EXPECT_EQ(test::errorOf([&] { ops::copyItems({present, stub}, out); }),
              "Refused to copy evicted cloud file 'stub.txt' (SF_DATALESS) to prevent unintended cloud download.");
    ProtectedPathsStore store(dir / "protected.json");
    EXPECT_EQ(test::errorOf([&] { ops::archiveToZip({present, stub}, out + "/a.zip", store); }),
              "Refused to archive evicted cloud item 'stub.txt' (SF_DATALESS) to prevent hydrating remote storage.");
    EXPECT_EQ(test::errorOf([&] { ops::relocateWithSymlink(stub, out, false); }),
              "Refused to relocate evicted cloud stub 'stub.txt' (SF_DATALESS).");
    // One look covers all three refusals: no copied file, no partial archive and no relocated stub
    // may be in the folder.
    EXPECT_EQ(test::captureShell("ls -A '" + out + "'"), "");
}
