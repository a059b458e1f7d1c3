#pragma once
// The two panels the cleanup flows ask the user through: a save panel for an
// archive and an open panel for files and folders to lock, and the file
// manager they reveal results in. The application supplies the panels (file
// dialogs over its main window); tests answer them and record the reveals.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvanta {

/// A modal save panel: the proposed file name and the one extension it
/// allows (empty: any file type).
struct SaveChooserRequest {
    std::string proposedName;
    std::string allowedExtension;
};
/// The chosen path, or nothing when cancelled.
using SaveChooser = std::function<std::optional<std::string>(const SaveChooserRequest& request)>;

/// A modal open panel choosing files and folders, several at once.
struct ItemsChooserRequest {
    std::string prompt;
    std::string message;
};
/// The chosen paths in the panel's order, or nothing when cancelled.
using ItemsChooser = std::function<std::optional<std::vector<std::string>>(const ItemsChooserRequest& request)>;

/// Shows the paths selected in the file manager. Called on a worker thread
/// (the file manager's D-Bus service may take seconds to answer).
using FileManagerReveal = std::function<void(const std::vector<std::string>& paths)>;

} // namespace orvanta
