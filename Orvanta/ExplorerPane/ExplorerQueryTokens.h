#pragma once
// The filter bar's quick-filter chips put terms of the query language into
// the search text and take them out again.
#include <QString>

namespace orvanta {

/// Whether `query` contains `token`, compared case-insensitively.
bool queryContainsToken(const QString& query, const QString& token);

/// The query after pressing a chip: when the token occurs, every occurrence
/// (also inside a longer word) is removed, pairs of spaces are merged in one
/// left-to-right pass and spaces and tabs are trimmed from both ends;
/// otherwise the token is appended after one space (alone for an empty query).
QString toggledQuery(const QString& query, const QString& token);

} // namespace orvanta
