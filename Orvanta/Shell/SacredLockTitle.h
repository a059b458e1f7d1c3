#pragma once
// The title of the menu item that locks an item as sacred or unlocks it,
// for what the item is: the node menus of the charts and of the explorer
// name a file a file. Qt Core only.
#include <QString>

namespace orvanta {

inline QString sacredLockTitle(bool isProtected, bool isFolder) {
    if (isProtected) return isFolder ? QStringLiteral("Unlock Sacred Folder") : QStringLiteral("Unlock Sacred File");
    return isFolder ? QStringLiteral("Lock as Sacred Folder") : QStringLiteral("Lock as Sacred File");
}

} // namespace orvanta
