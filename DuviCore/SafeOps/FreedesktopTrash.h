#pragma once
// Moving one item to the Trash the freedesktop.org way: the home Trash
// ($XDG_DATA_HOME/Trash) for items on its file system, else the Trash at the
// top of the item's own mount ($topdir/.Trash/$uid or $topdir/.Trash-$uid).
// The .trashinfo record is created exclusively first, then the item is renamed
// into files/ without replacing anything (on a file system that refuses the
// no-replace flag, renamed plainly after a last look that it is still the item
// looked at and that its name there, which the record holds, is free). Items
// are never copied across devices.
// Every Trash folder is opened without following a link and checked on the open
// descriptor (a real folder of this user), and all work is done relative to the
// open folders, so a link planted in place of a Trash folder is never used.
#include <functional>
#include <optional>
#include <string>

namespace duvi::FreedesktopTrash {

struct TrashedItem {
    std::string trashedPath; ///< the item's new path in <trash>/files
    std::string infoPath;    ///< its record in <trash>/info
};

/// A last look at an item right before it moves: nothing lets it move, a
/// sentence saying why refuses the move.
using MoveCheck = std::function<std::optional<std::string>()>;

/// Trashes the entry `name` of the open folder `parentFD`, whose path with its
/// links resolved is `parentPath` (recorded for a restore). The item leaves
/// exactly that folder, even when its path has been changed since it was opened.
/// On failure returns nothing and sets `error` to the system's error text (or,
/// when another file took the item's name since it was looked at,
/// FileTransfer::moveFailureReason's); nothing has then moved, and the Trash
/// folders this call made are removed again while they are empty (so the
/// volume does not seem to take Trash).
/// `check`, when given, runs once the record is written, right before the
/// move; when it refuses, the record is removed again, nothing moves, and
/// `error` is its sentence.
std::optional<TrashedItem> trashItemAt(int parentFD, const std::string& parentPath, const std::string& name,
                                       std::string& error, const MoveCheck& check = {});

/// Trashes `path` (absolute): trashItemAt on its parent folder, opened with
/// the parent's links resolved and no link followed on the way.
std::optional<TrashedItem> trashItem(const std::string& path, std::string& error);

} // namespace duvi::FreedesktopTrash
