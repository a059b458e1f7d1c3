#pragma once
// Names in the application's texts. Every file, folder, application, model or
// process name that is shown (lists, labels, sheets, confirmations, banners,
// the ledger) passes through displayName, so bidirectional controls, line
// breaks and bytes that are not UTF-8 are drawn visibly instead of reordering
// or breaking what the user reads. Paths go through it too: they are names
// joined by "/".
#include <QString>

#include <string_view>

#include "Platform/DisplayName.h"

namespace orvanta {

/// The name's bytes as the user should see them.
inline QString displayName(std::string_view bytes) {
    if (!duvi::DisplayName::needsMarking(bytes)) return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return QString::fromStdString(duvi::DisplayName::visible(bytes));
}

/// A name already held as text, as the user should see it.
inline QString displayName(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return displayName(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

} // namespace orvanta
