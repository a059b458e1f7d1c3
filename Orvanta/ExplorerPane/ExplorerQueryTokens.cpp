/*
 * Adds a filter term to the search text or takes it out, working on plain text without parsing the
 * query.
 */
#include "ExplorerPane/ExplorerQueryTokens.h"

namespace orvanta {

// An empty token counts as absent, although QString would find it in every text.
bool queryContainsToken(const QString& query, const QString& token) {
    return !token.isEmpty() && query.contains(token, Qt::CaseInsensitive);
}

QString toggledQuery(const QString& query, const QString& token) {
    if (!queryContainsToken(query, token)) return query.isEmpty() ? token : query + QLatin1Char(' ') + token;
    QString removed = query;
    // Removing "x" from "a x b" leaves two spaces, merged below.
    removed.remove(token, Qt::CaseInsensitive);
    // One pass over non-overlapping pairs: three spaces become two.
    removed.replace(QStringLiteral("  "), QStringLiteral(" "));
    qsizetype begin = 0;
    qsizetype end = removed.size();
    const auto isBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && isBlank(removed.at(begin))) ++begin;
    while (end > begin && isBlank(removed.at(end - 1))) --end;
    return removed.mid(begin, end - begin);
}

} // namespace orvanta
