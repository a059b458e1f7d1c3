/*
 * Converts relocation and restore records to compact JSON and back, tests whether a record read
 * from disk can be acted on, and settles the ledger once an operation is done. A record goes out
 * through begin, which encodes it and hands the text to LockedJournal; it comes back through
 * decode, which picks the reader by the "operation" member and gives nothing when a member does
 * not read. namesOwnItems then judges the names as text, while liesApart asks the file system, so
 * a decoded record has to pass both. The functions keep no state between calls: the ledger to
 * write to is passed in by the caller.
 */
#include "SafeOps/RelocationJournal.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string_view>

#include "Platform/JSONWriter.h"
#include "Platform/PlatformPaths.h"
#include "Platform/StandardPath.h"
#include "SafeOps/JournalPath.h"
#include "SafeOps/OperationLedgerStore.h"
#include "SafeOps/PathResolution.h"
#include "ScanEngine/FileSystemIdentity.h"
#include "native/orv_native.h"

namespace duvi::RelocationJournal {

namespace {

using nlohmann::json;

/// Reads each (key, field) pair; false when one is missing or empty.
bool readPaths(const json& object, std::initializer_list<std::pair<const char*, std::string*>> fields) {
    // Fields are filled one by one, so a false return can leave the earlier ones set; both
    // decoders drop the whole record in that case.
    for (const auto& [key, field] : fields) {
        const auto path = JournalPath::read(object, key);
        if (!path || path->empty()) return false;
        *field = *path;
    }
    return true;
}

/// An optional text member, read by `parse`; false when it is there and does not read.
template <typename T, typename Parse>
bool readOptionalText(const json& object, const char* key, Parse parse, std::optional<T>& value) {
    const auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_string()) return false;
    // A parser reports bad text as an empty optional, so has_value() tells damage (false) from the
    // absent member accepted above (true, value left empty).
    value = parse(it->get<std::string>());
    return value.has_value();
}

/// An optional device member; false when it is there and is no 32-bit number.
bool readDevice(const json& object, const char* key, std::optional<std::uint32_t>& device) {
    const auto it = object.find(key);
    if (it == object.end()) return true;
    // The range is tested on the 64-bit value before the cast: 4294967296 would otherwise be cut
    // to device 0. Negative numbers and fractions are not unsigned in nlohmann's typing and are
    // refused as well.
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > UINT32_MAX) return false;
    device = static_cast<std::uint32_t>(it->get<std::uint64_t>());
    return true;
}

/// An optional file system member: a UUID in its text form; false when it is
/// there and is not one.
bool readFileSystem(const json& object, const char* key, std::optional<std::string>& fileSystem) {
    const auto it = object.find(key);
    if (it == object.end()) return true;
    // A malformed UUID rejects the record instead of being dropped, since a dropped one would look
    // like a file system that has none.
    if (!it->is_string() || !FileSystemIdentity::isWellFormed(it->get<std::string>())) return false;
    fileSystem = it->get<std::string>();
    return true;
}

/// An optional identity member: {"device": <32-bit>, "fileID": <64-bit>}, and
/// "fileSystem": <UUID> where the file system has one; false when it is there
/// and does not read.
bool readIdentity(const json& object, const char* key, std::optional<NotedFile>& identity) {
    const auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_object()) return false;
    const auto device = it->find("device"), fileID = it->find("fileID");
    if (device == it->end() || fileID == it->end() || !device->is_number_unsigned() || !fileID->is_number_unsigned() ||
        device->get<std::uint64_t>() > UINT32_MAX)
        return false;
    // Built in a local first, so that `identity` stays empty when the file system member turns out
    // to be damaged.
    NotedFile noted(
        FileIdentity{static_cast<std::uint32_t>(device->get<std::uint64_t>()), fileID->get<std::uint64_t>()});
    if (!readFileSystem(*it, "fileSystem", noted.fileSystem)) return false;
    identity = std::move(noted);
    return true;
}

void writeIdentity(JSONValue& object, const char* key, const std::optional<NotedFile>& identity) {
    // No identity means no member, which readIdentity takes as "not noted"; a JSON null would be
    // refused there as a non-object.
    if (!identity) return;
    JSONValue value = JSONValue::object();
    value["device"] = identity->file.device;
    value["fileID"] = identity->file.fileID;
    if (identity->fileSystem) value["fileSystem"] = *identity->fileSystem;
    object[key] = std::move(value);
}

JSONValue encodeRelocation(const Relocation& r) {
    JSONValue object = JSONValue::object();
    object["operation"] = "relocate";
    object["bytesMoved"] = r.bytesMoved;
    // The entry is stored as one string in the ledger's own text form and read back by
    // entryFromText, so this journal does not need to know the entry's members.
    if (r.entry) object["entry"] = OperationLedgerStore::entryText(*r.entry);
    // Paths go through JournalPath so that names that are not UTF-8 keep their bytes in the JSON
    // text.
    object["finalCopy"] = JournalPath::value(r.finalCopy);
    // Widening 32 to 64 bits keeps the number non-negative, so it parses as unsigned, as
    // readDevice demands.
    if (r.destinationDevice) object["destinationDevice"] = static_cast<std::int64_t>(*r.destinationDevice);
    if (r.destinationFileSystem) object["destinationFileSystem"] = *r.destinationFileSystem;
    object["isDirectory"] = r.isDirectory;
    object["partialCopy"] = JournalPath::value(r.partialCopy);
    object["setAside"] = JournalPath::value(r.setAside);
    object["source"] = JournalPath::value(r.source);
    writeIdentity(object, "item", r.item);
    writeIdentity(object, "copy", r.copy);
    return object;
}

JSONValue encodeRestore(const Restore& r) {
    JSONValue object = JSONValue::object();
    object["operation"] = "restore";
    if (r.entryID) object["entryID"] = r.entryID->uuidString();
    object["link"] = JournalPath::value(r.link);
    // The link's text is kept as it reads, possibly relative, beside the absolute target;
    // namesOwnItems checks that the two agree.
    object["linkText"] = JournalPath::value(r.linkText);
    object["partialCopy"] = JournalPath::value(r.partialCopy);
    object["target"] = JournalPath::value(r.target);
    if (r.targetDevice) object["targetDevice"] = static_cast<std::int64_t>(*r.targetDevice);
    if (r.targetFileSystem) object["targetFileSystem"] = *r.targetFileSystem;
    writeIdentity(object, "linkItem", r.linkItem);
    writeIdentity(object, "targetItem", r.targetItem);
    writeIdentity(object, "copy", r.copy);
    return object;
}

std::optional<Record> decodeRelocation(const json& object) {
    Relocation r;
    if (!readPaths(object, {{"source", &r.source}, {"partialCopy", &r.partialCopy}, {"finalCopy", &r.finalCopy},
                            {"setAside", &r.setAside}}))
        return std::nullopt;
    const auto isDirectory = object.find("isDirectory");
    const auto bytes = object.find("bytesMoved");
    // These two members are required, unlike the devices, identities and entry below, which may be
    // absent.
    if (isDirectory == object.end() || !isDirectory->is_boolean() || bytes == object.end() ||
        !bytes->is_number_integer())
        return std::nullopt;
    r.isDirectory = isDirectory->get<bool>();
    // An unsigned number above the signed 64-bit range turns negative here; the negative count is
    // then refused by namesOwnItems.
    r.bytesMoved = bytes->get<std::int64_t>();
    if (!readDevice(object, "destinationDevice", r.destinationDevice) ||
        !readFileSystem(object, "destinationFileSystem", r.destinationFileSystem))
        return std::nullopt;
    if (!readOptionalText(object, "entry", OperationLedgerStore::entryFromText, r.entry)) return std::nullopt;
    if (!readIdentity(object, "item", r.item) || !readIdentity(object, "copy", r.copy)) return std::nullopt;
    return r;
}

std::optional<Record> decodeRestore(const json& object) {
    Restore r;
    if (!readPaths(object, {{"link", &r.link}, {"linkText", &r.linkText}, {"target", &r.target},
                            {"partialCopy", &r.partialCopy}}))
        return std::nullopt;
    // An absent device or UUID still decodes, leaving the field empty; one that is present but
    // damaged rejects the record.
    if (!readDevice(object, "targetDevice", r.targetDevice) ||
        !readFileSystem(object, "targetFileSystem", r.targetFileSystem))
        return std::nullopt;
    if (!readOptionalText(object, "entryID", LedgerUUID::parse, r.entryID)) return std::nullopt;
    if (!readIdentity(object, "linkItem", r.linkItem) || !readIdentity(object, "targetItem", r.targetItem) ||
        !readIdentity(object, "copy", r.copy))
        return std::nullopt;
    return r;
}

/// An absolute path in standard form below "/": what the operations write.
bool isOwnPath(const std::string& path) {
    // The size test excludes "/" itself. A NUL byte would cut the path short in system calls, so
    // the place checked would not be the place used. Comparing with the standardised form refuses
    // spellings such as "/a/../b", which the textual folder comparisons elsewhere would misjudge.
    return path.size() > 1 && path.front() == '/' && path.find('\0') == std::string::npos &&
           StandardPath::standardize(path) == path;
}

constexpr std::string_view partialPrefix = ".kestrune_reloc_";
constexpr std::string_view setAsidePrefix = ".kestrune_orig_";
constexpr std::string_view restorePrefix = ".kestrune_restore_";

/// The id of `path` when it is `folder`/`prefix`<id>, the id being the eight
/// upper-case hex digits the operations draw; none otherwise.
std::optional<std::string> hiddenID(const std::string& path, const std::string& folder, std::string_view prefix) {
    if (!isOwnPath(path) || StandardPath::parentPath(path) != folder) return std::nullopt;
    const std::string name = StandardPath::lastComponent(path);
    // The exact length comes first, so the id is exactly eight characters. With the set-aside
    // prefix (15 characters) a name must have 23, as in ".kestrune_orig_0A1B2C3D"; the same name
    // with "0a1b2c3d" fails the digit test.
    if (name.size() != prefix.size() + 8 || name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    const std::string id = name.substr(prefix.size());
    const bool hex = std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
    return hex ? std::optional<std::string>(id) : std::nullopt;
}

/// No two of the identities are one file (they were noted at one time, under
/// the device numbers of that time).
bool allDifferent(std::initializer_list<std::optional<NotedFile>> identities) {
    for (auto a = identities.begin(); a != identities.end(); ++a) {
        for (auto b = a + 1; b != identities.end(); ++b) {
            // Identities that were not noted match nothing, so a journal without them passes. The
            // UUID is left out of the comparison: device and inode are enough for identities noted
            // together.
            if (*a && *b && (*a)->file == (*b)->file) return false;
        }
    }
    return true;
}

/// The identity of the folder `path` (links followed); none when it cannot be read.
std::optional<FileIdentity> folderIdentity(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return fileIdentityOf(info);
}

/// `a` and `b` are different entries, and neither lies inside the other, with
/// the links in their folders resolved.
bool entriesApart(const std::string& a, const std::string& b) {
    // Only the parent folders are resolved. After the swap the source is itself a link to the
    // final copy, and following it would make the two look like one entry.
    const std::string resolvedA = PathResolution::resolvingParentSymlinks(a);
    const std::string resolvedB = PathResolution::resolvingParentSymlinks(b);
    if (StandardPath::isSameOrDescendant(resolvedA, resolvedB) ||
        StandardPath::isSameOrDescendant(resolvedB, resolvedA))
        return false;
    // Differing paths can still reach one file, for instance through a bind mount, so the
    // identities are compared too. An entry that cannot be read counts as apart, because after an
    // interruption one of the two may not exist.
    const auto identityA = fileIdentityAt(a), identityB = fileIdentityAt(b);
    return !identityA || identityA != identityB;
}

/// `name` is `original` or the variant a taken name gets: "stem N.ext" (N from 2).
bool isNameOrNumberedVariant(const std::string& name, const std::string& original) {
    if (name == original) return true;
    const std::size_t dot = original.rfind('.');
    // A leading dot starts a hidden name and a final dot has nothing behind it, so neither marks
    // an extension: the variant of ".bashrc" is ".bashrc 2".
    const bool hasExtension = dot != std::string::npos && dot != 0 && dot + 1 < original.size();
    const std::string stem = hasExtension ? original.substr(0, dot) : original;
    const std::string suffix = hasExtension ? original.substr(dot) : std::string();
    // The 2 stands for the space and at least one digit. Testing the length first keeps the index
    // and the subtractions below in range, and keeps stem and suffix from overlapping in a short
    // name.
    if (name.size() < stem.size() + suffix.size() + 2 || name.compare(0, stem.size(), stem) != 0 ||
        name[stem.size()] != ' ' || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    // For "report.pdf" and "report 2.pdf" the stem has 6 characters and the suffix 4, so one
    // character is taken from position 7: "2". "report 02.pdf" gives "02" and is refused for its
    // leading zero.
    const std::string number = name.substr(stem.size() + 1, name.size() - suffix.size() - stem.size() - 1);
    return !number.empty() && number.front() != '0' &&
           std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

std::string directory() { return PlatformPaths::kestruneDuviDataDirectory() + "/RelocationJournal"; }

std::string encode(const Record& record) {
    const JSONValue object = std::holds_alternative<Relocation>(record) ? encodeRelocation(std::get<Relocation>(record))
                                                                        : encodeRestore(std::get<Restore>(record));
    return JSONWriter::write(object, JSONWriter::Style::compact);
}

std::optional<Record> decode(const std::string& text) {
    // With exceptions turned off, damaged text gives a discarded value, which is no object and so
    // ends in the refusal below. The member's presence must be tested before the lookup, because
    // operator[] on a const object has no defined result for a missing key.
    const json object = json::parse(text, nullptr, false);
    if (!object.is_object() || !object.contains("operation") || !object["operation"].is_string()) return std::nullopt;
    const std::string operation = object["operation"].get<std::string>();
    if (operation == "relocate") return decodeRelocation(object);
    if (operation == "restore") return decodeRestore(object);
    return std::nullopt;
}

LockedJournal::Lease begin(const Record& record) {
    return LockedJournal::begin(directory(), encode(record), "relocation journal");
}

bool namesOwnItems(const Record& record) {
    if (const auto* r = std::get_if<Relocation>(&record)) {
        if (!isOwnPath(r->source) || !isOwnPath(r->finalCopy) || r->bytesMoved < 0) return false;
        const std::string sourceFolder = StandardPath::parentPath(r->source);
        const std::string destination = StandardPath::parentPath(r->finalCopy);
        // The set-aside name supplies the id that the partial copy must share. For "/home/u/Film"
        // going to "/mnt/d/Film", "/home/u/.kestrune_orig_0A1B2C3D" pairs with
        // "/mnt/d/.kestrune_reloc_0A1B2C3D". The test of `id` is needed on its own: two names that
        // both fail would give equal empty ids.
        const auto id = hiddenID(r->setAside, sourceFolder, setAsidePrefix);
        if (!id || hiddenID(r->partialCopy, destination, partialPrefix) != id) return false;
        // The copy goes to another folder, never into the item, under the item's name.
        if (destination == sourceFolder || StandardPath::isSameOrDescendant(r->finalCopy, r->source) ||
            StandardPath::isSameOrDescendant(r->source, r->finalCopy) ||
            !isNameOrNumberedVariant(StandardPath::lastComponent(r->finalCopy), StandardPath::lastComponent(r->source)) ||
            !allDifferent({r->item, r->copy}))
            return false;
        // An entry without a relocation record is accepted, since writeEntry fills that part in
        // later.
        return !r->entry || !r->entry->relocation ||
               (r->entry->relocation->symlinkPath == r->source && r->entry->relocation->targetPath == r->finalCopy);
    }
    const auto& r = std::get<Restore>(record);
    // The link text may be relative, so it is tested for NUL bytes alone and not as an absolute
    // path.
    if (!isOwnPath(r.link) || !isOwnPath(r.target) || r.linkText.find('\0') != std::string::npos) return false;
    const std::string folder = StandardPath::parentPath(r.link);
    // The text is read from the link's folder: in "/home/u", "../../mnt/d/Film" gives
    // "/mnt/d/Film", which must equal the target. Neither path may contain the other, or removing
    // one would take the other with it.
    return hiddenID(r.partialCopy, folder, restorePrefix) && StandardPath::standardize(r.linkText, folder) == r.target &&
           !StandardPath::isSameOrDescendant(r.target, r.link) && !StandardPath::isSameOrDescendant(r.link, r.target) &&
           allDifferent({r.linkItem, r.targetItem, r.copy});
}

bool liesApart(const Record& record) {
    if (const auto* r = std::get_if<Relocation>(&record)) {
        const std::string sourceFolder = PathResolution::resolvingSymlinks(StandardPath::parentPath(r->source));
        const std::string destination = PathResolution::resolvingSymlinks(StandardPath::parentPath(r->finalCopy));
        const auto sourceFolderIdentity = folderIdentity(sourceFolder);
        // Different resolved paths may still be one folder, as with a bind mount, hence the
        // identity test. A folder that cannot be read does not fail the record here; the
        // comparison of paths still applies.
        return sourceFolder != destination &&
               (!sourceFolderIdentity || sourceFolderIdentity != folderIdentity(destination)) &&
               entriesApart(r->source, r->finalCopy);
    }
    const auto& r = std::get<Restore>(record);
    return entriesApart(r.link, r.target);
}

bool notesIdentities(const Record& record) {
    // The copy is not asked for, because it is noted after the journal has begun; a process that
    // died before that leaves a valid journal without it.
    if (const auto* r = std::get_if<Relocation>(&record)) return r->item.has_value();
    const auto& r = std::get<Restore>(record);
    return r.linkItem && r.targetItem;
}

std::optional<std::uint32_t> deviceOf(const std::string& path) {
    const std::uint32_t device = orv_stat_dev(path.c_str());
    // Zero is taken as "could not be read", so it never gets noted as a device.
    if (device == 0) return std::nullopt;
    return device;
}

std::optional<std::string> fileSystemOf(const std::string& folder, const std::optional<std::uint32_t>& device) {
    const auto reading = FileSystemIdentity::ofFolder(folder);
    // The UUID is read separately from the device, and another drive may be mounted at the folder
    // in between. Requiring the same device keeps the UUID of one drive from being noted beside
    // the number of another.
    if (!reading || !device || reading->device != *device) return std::nullopt;
    return reading->uuid;
}

NotedFile note(const FileIdentity& file, const std::string& folder) {
    return {file, fileSystemOf(folder, file.device)};
}

std::optional<std::string> writeEntry(const Relocation& journal, const RelocatedItemRecord& record,
                                      OperationLedgerStore& store) {
    // A journal without an entry owes the ledger nothing, which the caller sees as success.
    if (!journal.entry) return std::nullopt;
    // Works on a copy, so the journal record keeps the entry as it was written; the actual record
    // and byte count replace the earlier ones.
    OperationLedgerEntry entry = *journal.entry;
    entry.relocation = record;
    entry.bytesReclaimed = record.bytesMoved;
    try {
        // A process may die after the append but before the journal is removed, and the next start
        // then comes here again; the entry must not be added twice.
        store.appendUnlessRecorded(entry);
    } catch (const std::exception& error) {
        return error.what();
    }
    return std::nullopt;
}

std::optional<std::string> markUndone(const Restore& journal, LedgerTime at, OperationLedgerStore& store) {
    // Without an entry id there is nothing to mark, and the empty result reads as success.
    // Failures of the store come back as text, so the caller decides what a missing mark means for
    // an item that is already back.
    if (!journal.entryID) return std::nullopt;
    try {
        store.markUndone(*journal.entryID, at);
    } catch (const std::exception& error) {
        return error.what();
    }
    return std::nullopt;
}

} // namespace duvi::RelocationJournal
