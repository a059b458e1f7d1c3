// What the Settings window reaches beyond the model: the login item, the two
// system settings links, and the self-update (check, download, install).
//
// The update's network and installation run on the pool; their outcomes come
// back through queued calls. The two flags `isCheckingForUpdates` and
// `isInstallingUpdate` keep the operations apart: while either is set, both
// return without effect.
#include <unistd.h>

#include <QMetaObject>

#include "Platform/UnicodeText.h"
#include "SafeOps/StoreLoadState.h"
#include "Updater/DuviMacOSAppBundleSwapper.h"
#include "Updater/DuviSignedUpdateState.h"
#include "Updater/DuviUpdateURL.h"
#include "Updater/KestrunePublicURLs.h"
#include "Shell/WorkspaceViewModelInternal.h"

namespace orvanta {

using namespace duvi;

// MARK: Launch at login and settings links

void WorkspaceViewModel::setLaunchAtLogin(bool enabled) {
    try {
        setLaunchAtLoginStatus(launchAtLoginManager_->setEnabled(enabled));
    } catch (const std::exception& error) {
        // The toggle shows what is really registered, not what was asked for.
        setLaunchAtLoginStatus(launchAtLoginManager_->status());
        postProblemBanner(error.what());
    }
}

void WorkspaceViewModel::openLoginItemsSettings() {
    // Linux has no pane for the login items or the full-disk-access list, and
    // their URLs could reach a web browser: say so instead of opening anything.
    postProblemBanner(systemSettingsUnavailableMessage);
}

void WorkspaceViewModel::openFullDuviAccessSettings() {
    postProblemBanner(systemSettingsUnavailableMessage);
}

// MARK: Version and token

std::string WorkspaceViewModel::currentAppVersion() const {
    if (const auto bundle = services_.mainBundle(); bundle && bundle->shortVersion) {
        std::string version = UnicodeText::trimmed(*bundle->shortVersion);
        if (!version.empty()) return version;
    }
    // This build's own version: a build outside its bundle never claims to
    // be older than it is, which the anti-rollback check would believe.
    return DuviAppUpdate::currentAppVersion();
}

bool WorkspaceViewModel::saveStagingUpdaterToken(const std::string&) {
    setHasStagingUpdaterToken(false);
    return false;
}

void WorkspaceViewModel::clearStagingUpdaterToken() {
    setHasStagingUpdaterToken(false);
}

void WorkspaceViewModel::refreshStagingUpdaterTokenState() {
    setHasStagingUpdaterToken(false);
}

// MARK: Self-update

namespace {

/// Where the update's token may go: the host of the release feed.
std::optional<std::string> feedHost() {
    const auto url = DuviUpdateURL::parse(KestrunePublicURLs::appFeed());
    if (!url || url->host.empty()) return std::nullopt;
    return url->host;
}

/// Notes the installed release in the anti-rollback state. A state file that
/// cannot be read is kept aside, never overwritten; the fresh record then
/// starts from the release alone. Failures are not reported: the restart goes ahead.
void recordInstallation(const std::string& stateFilePath, const DuviAppRelease& release) {
    const DuviSignedUpdateStateStore store(stateFilePath);
    DuviSignedUpdateState state;
    try {
        const DuviSignedUpdateState stored = store.load().value_or(DuviSignedUpdateState{});
        state.lastAppSequence = std::max(stored.lastAppSequence, release.sequence);
        state.lastAppVersion = stored.lastAppVersion && DuviAppUpdate::compare(*stored.lastAppVersion, release.version) != ComparisonResult::ascending
                                   ? stored.lastAppVersion
                                   : std::optional<std::string>(release.version);
        state.installedAppSequence = std::max(stored.installedAppSequence, release.sequence);
    } catch (const std::exception& error) {
        if (StoreFiles::moveAside(stateFilePath, error.what()).status != StoreLoadState::Status::movedAside) return;
        state.lastAppSequence = std::max<std::int64_t>(release.sequence, 0);
        state.installedAppSequence = state.lastAppSequence;
        state.lastAppVersion = release.version;
    }
    try {
        store.save(state);
    } catch (const std::exception&) {
    }
}

} // namespace

DuviAppUpdateClient WorkspaceViewModel::makeUpdateClient() const {
    const UpdateServices& updates = services_.updates;
    return DuviAppUpdateClient(updates.makeTransport(), updates.trustedKeys(), updates.stateFilePath, currentAppVersion(),
                               maxUpdateArchiveBytes, updates.now);
}

void WorkspaceViewModel::checkForAppUpdates() {
    if (isCheckingForUpdates_ || isInstallingUpdate_) return;
    setIsCheckingForUpdates(true);
    setAppUpdateStatus(std::string("Checking for updates…"));

    WorkspaceViewModel* context = this;
    QPointer<WorkspaceViewModel> self(this);
    updateTask_.start(readerPool_, [context, self, client = makeUpdateClient()](std::stop_token stop) {
        std::optional<DuviAppRelease> release;
        std::string failure;
        try {
            release = client.check(KestrunePublicURLs::appFeed(), std::nullopt, stop);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        QMetaObject::invokeMethod(
            context,
            [self, release = std::move(release), failure = std::move(failure)] {
                if (self) self->finishUpdateCheck(release, failure);
            },
            Qt::QueuedConnection);
    });
}

void WorkspaceViewModel::finishUpdateCheck(std::optional<DuviAppRelease> release, const std::string& failure) {
    // The running version comes from the bundle's information file: read once.
    const std::string running = currentAppVersion();
    if (!release) {
        setAvailableAppUpdate(std::nullopt);
        setAppUpdateStatus(failure);
    } else if (DuviAppUpdate::compare(running, release->version) == ComparisonResult::ascending) {
        const bool hasNotes = release->notes && !release->notes->empty();
        const std::string status = "Version " + release->version + " is available" + (hasNotes ? ": " + *release->notes : ".");
        setAvailableAppUpdate(std::move(release));
        setAppUpdateStatus(status);
    } else {
        setAvailableAppUpdate(std::nullopt);
        setAppUpdateStatus("Kestrune Dova " + running + " is up to date.");
    }
    setIsCheckingForUpdates(false);
}

void WorkspaceViewModel::installAvailableAppUpdate() {
    if (!availableAppUpdate_ || isInstallingUpdate_ || isCheckingForUpdates_) return;
    const DuviAppRelease release = *availableAppUpdate_;
    setIsInstallingUpdate(true);
    setAppUpdateStatus("Downloading Kestrune Dova " + release.version + "…");

    WorkspaceViewModel* context = this;
    QPointer<WorkspaceViewModel> self(this);
    updateTask_.start(readerPool_, [context, self, release, client = makeUpdateClient()](std::stop_token stop) {
        std::shared_ptr<const std::string> archive;
        OptionalText failure;
        try {
            archive = std::make_shared<const std::string>(client.downloadVerifiedArchive(release, std::nullopt, feedHost(), stop));
        } catch (const std::exception& error) {
            failure = error.what();
        }
        QMetaObject::invokeMethod(
            context,
            [self, release, archive, failure] {
                if (!self) return;
                if (archive) {
                    self->stageDownloadedUpdate(release, archive);
                } else {
                    self->finishUpdateInstall(release, failure);
                }
            },
            Qt::QueuedConnection);
    });
}

void WorkspaceViewModel::stageDownloadedUpdate(const DuviAppRelease& release, std::shared_ptr<const std::string> archive) {
    setAppUpdateStatus("Verifying and staging Kestrune Dova " + release.version + "…");
    const auto bundle = services_.mainBundle();
    const std::string target = DuviMacOSAppBundleSwapper::resolveTargetAppURL(bundle ? bundle->path : std::string());

    WorkspaceViewModel* context = this;
    QPointer<WorkspaceViewModel> self(this);
    updateTask_.start(readerPool_, [context, self, release, archive, target, updates = services_.updates](std::stop_token) {
        OptionalText failure;
        try {
            updates.installAndRelaunch(*archive, release.version, target, ::getpid());
            recordInstallation(updates.stateFilePath, release);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        QMetaObject::invokeMethod(
            context,
            [self, release, failure] {
                if (self) self->finishUpdateInstall(release, failure);
            },
            Qt::QueuedConnection);
    });
}

void WorkspaceViewModel::finishUpdateInstall(const DuviAppRelease& release, const OptionalText& failure) {
    if (failure) {
        // The release stays available, so the user can try again.
        setAppUpdateStatus(failure);
        setIsInstallingUpdate(false);
        return;
    }
    setAppUpdateStatus("Restarting Kestrune Dova " + release.version + "…");
    // The swap waits for this process to end; if quitting is refused, the
    // application goes on with the flag cleared.
    services_.updates.quitApplication();
    setIsInstallingUpdate(false);
}

} // namespace orvanta
