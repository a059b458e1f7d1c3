#pragma once
// Counts in the application's texts: "1 item", "20,615 items".
#include <QLocale>
#include <QString>

namespace orvanta {

/// The count with the locale's digit grouping, then `singular` when it is 1
/// and `plural` otherwise.
inline QString countText(qint64 count, const QString& singular, const QString& plural, const QLocale& locale = QLocale()) {
    return locale.toString(count) + QLatin1Char(' ') + (count == 1 ? singular : plural);
}

/// "1 item", "2 items".
inline QString itemCountText(qint64 count, const QLocale& locale = QLocale()) {
    return countText(count, QStringLiteral("item"), QStringLiteral("items"), locale);
}

} // namespace orvanta
