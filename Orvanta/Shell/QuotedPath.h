#pragma once
// A path or name inside a sentence of the application's texts: set off by
// typographic quotes and shown through displayName, so its controls and
// line breaks cannot reorder or break the sentence around it.
#include <QString>

#include <string_view>

#include "Shell/DisplayName.h"

namespace orvanta {

/// "\u201c<path as displayName shows it>\u201d".
inline QString quotedPath(std::string_view path) {
    return QStringLiteral("\u201c") + displayName(path) + QStringLiteral("\u201d");
}

} // namespace orvanta
