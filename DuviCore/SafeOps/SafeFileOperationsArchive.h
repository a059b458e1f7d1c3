#pragma once
// Zip archives of items, optionally followed by moving the items to the Trash.
#include <string>
#include <string_view>
#include <vector>

#include "SafeOps/FindingPremise.h"
#include "SafeOps/PartialBatchResult.h"
#include "SafeOps/SafeFileOperationsProtection.h"

namespace duvi::SafeFileOperations {

/// Writes the items into one zip file through a hidden temporary archive
/// (created 0600, and the archive keeps that mode) that replaces the
/// destination only once it is complete and reads back. A name that is
/// well-formed UTF-8 and not ASCII is marked UTF-8 (general-purpose bit 11);
/// any other name is stored as its raw bytes, unmarked, whatever the locale.
/// Each file goes in whole: one that grows, shrinks or changes while it is
/// read fails the archive with a message naming it. Throws SafeFileError.
void archiveToZip(const std::vector<std::string>& paths, std::string_view destinationZip,
                  const ProtectedPathsStore& store = ProtectedPathsStore::shared());
/// True when the zip file opens, every entry's name decodes as its bit 11
/// says (UTF-8 when set) and matches its local header, and every entry's data
/// reads back whole, each matching its stored CRC-32; false for a damaged or
/// entry-less archive.
bool zipArchiveReadsBack(const std::string& path);
/// archiveToZip, then the items go to the Trash once the archive exists and
/// none of them, nor anything below them, has changed (type, size,
/// modification time, a folder's entries) since the archive took it; a
/// change fails the operation, naming the item, before anything moves.
PartialBatchResult archiveToZipAndTrash(const std::vector<std::string>& paths, std::string_view destinationZip,
                                        const ProtectedPathsStore& store = ProtectedPathsStore::shared());
/// The same, the move to the Trash refusing each item whose premise in
/// `premises` (by the caller's path) no longer holds; such an item stays,
/// archived.
PartialBatchResult archiveToZipAndTrash(const std::vector<std::string>& paths, std::string_view destinationZip,
                                        const PathPremises& premises,
                                        const ProtectedPathsStore& store = ProtectedPathsStore::shared());

} // namespace duvi::SafeFileOperations
