// The workspace model's Sacred Folders: locking and unlocking items in the
// protected-folder store, which the model mirrors in `protectedUserPaths`.
// Every change goes to the store first and is then read back whole; the
// views redraw their protection badges through `arenaRevision`, and the
// basket's pre-flight is checked again against the new list.
#include "Cleanup/CleanupFlowInternal.h"

namespace orvanta {

using namespace duvi;

namespace {

bool isBlank(const std::string& text) { return text.find_first_not_of(" \t\n\r") == std::string::npos; }

} // namespace

void WorkspaceViewModel::afterProtectedPathsChanged() {
    setProtectedUserPaths(services_.protectedPaths->paths());
    setArenaRevision(arenaRevision_ + 1);
    refreshBasketPreflight();
}

void WorkspaceViewModel::toggleUserProtectedPath(const std::string& path) {
    ProtectedPathsStore& store = *services_.protectedPaths;
    const std::string name = cleanup::lastPathComponent(path);
    const std::string refusal = "Cannot lock '" + name + "' as a Sacred Folder.";
    // The store's own list decides, not the published copy.
    const bool wasLocked = !isBlank(path) && store.containsExact(path);
    if (!wasLocked) {
        // The store refuses a blank path and the root folder: nothing changes.
        const std::optional<std::string> normalized = isBlank(path) ? std::nullopt : ProtectedPathsStore::normalizePath(path);
        if (!normalized || *normalized == "/") {
            postProblemBanner(refusal);
            return;
        }
    }
    try {
        if (wasLocked) {
            store.remove(path);
        } else if (!store.add(path)) {
            postProblemBanner(refusal);
            return;
        }
    } catch (const std::exception& error) {
        // The list could not be written: it stays as it was.
        postProblemBanner(error.what());
        return;
    }
    afterProtectedPathsChanged();
    postBannerMessage(wasLocked ? "Unlocked Sacred Folder: '" + name + "'."
                                : "Locked Sacred Folder: '" + name +
                                      "' is now protected from Trash, Delete, Move, Rename & Relocate.");
}

void WorkspaceViewModel::addUserProtectedPathPanel() {
    if (!services_.chooseItems) return;
    const std::optional<TextList> chosen = services_.chooseItems(ItemsChooserRequest{sacredPanelPrompt, sacredPanelMessage});
    if (!chosen) return;
    std::optional<std::string> failure;
    for (const std::string& path : *chosen) {
        try {
            services_.protectedPaths->add(path);
        } catch (const std::exception& error) {
            if (!failure) failure = error.what();
        }
    }
    afterProtectedPathsChanged();
    // A lock that could not be stored is not silently lost.
    if (failure) postProblemBanner(*failure);
}

void WorkspaceViewModel::removeUserProtectedPath(const std::string& path) {
    std::optional<std::string> failure;
    try {
        services_.protectedPaths->remove(path);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    afterProtectedPathsChanged();
    if (failure) postProblemBanner(*failure);
}

bool WorkspaceViewModel::isExactUserProtectedPath(const std::string& path) const {
    return services_.protectedPaths->containsExact(path, protectedUserPaths_);
}

std::optional<std::string> WorkspaceViewModel::matchingUserProtectedRoot(const std::string& path) const {
    return services_.protectedPaths->matchingProtectedRoot(path, protectedUserPaths_);
}

} // namespace orvanta
