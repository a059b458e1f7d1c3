#include "SafeOps/RelocationJournal.h"

#include <initializer_list>
#include <nlohmann/json.hpp>

#include "Platform/JSONWriter.h"
#include "Platform/PlatformPaths.h"
#include "SafeOps/JournalPath.h"
#include "SafeOps/OperationLedgerStore.h"

namespace duvi::RelocationJournal {

namespace {

using nlohmann::json;

/// Reads each (key, field) pair; false when one is missing or empty.
bool readPaths(const json& object, std::initializer_list<std::pair<const char*, std::string*>> fields) {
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
    value = parse(it->get<std::string>());
    return value.has_value();
}

JSONValue ledgerValue(const LedgerFile& ledger) {
    JSONValue object = JSONValue::object();
    object["maxEntries"] = ledger.maxEntries;
    object["path"] = JournalPath::value(ledger.path);
    return object;
}

std::optional<LedgerFile> ledgerFrom(const json& object) {
    const auto it = object.find("ledger");
    if (it == object.end() || !it->is_object()) return std::nullopt;
    const auto path = JournalPath::read(*it, "path");
    const auto max = it->find("maxEntries");
    if (!path || max == it->end() || !max->is_number_integer()) return std::nullopt;
    return LedgerFile{*path, max->get<std::int64_t>()};
}

JSONValue encodeRelocation(const Relocation& r) {
    JSONValue object = JSONValue::object();
    object["operation"] = "relocate";
    object["bytesMoved"] = r.bytesMoved;
    if (r.entry) object["entry"] = OperationLedgerStore::entryText(*r.entry);
    object["finalCopy"] = JournalPath::value(r.finalCopy);
    object["isDirectory"] = r.isDirectory;
    if (r.ledger) object["ledger"] = ledgerValue(*r.ledger);
    object["partialCopy"] = JournalPath::value(r.partialCopy);
    object["setAside"] = JournalPath::value(r.setAside);
    object["source"] = JournalPath::value(r.source);
    return object;
}

JSONValue encodeRestore(const Restore& r) {
    JSONValue object = JSONValue::object();
    object["operation"] = "restore";
    if (r.entryID) object["entryID"] = r.entryID->uuidString();
    if (r.ledger) object["ledger"] = ledgerValue(*r.ledger);
    object["link"] = JournalPath::value(r.link);
    object["linkText"] = JournalPath::value(r.linkText);
    object["partialCopy"] = JournalPath::value(r.partialCopy);
    object["target"] = JournalPath::value(r.target);
    return object;
}

std::optional<Record> decodeRelocation(const json& object) {
    Relocation r;
    if (!readPaths(object, {{"source", &r.source}, {"partialCopy", &r.partialCopy}, {"finalCopy", &r.finalCopy},
                            {"setAside", &r.setAside}}))
        return std::nullopt;
    const auto isDirectory = object.find("isDirectory");
    const auto bytes = object.find("bytesMoved");
    if (isDirectory == object.end() || !isDirectory->is_boolean() || bytes == object.end() ||
        !bytes->is_number_integer())
        return std::nullopt;
    r.isDirectory = isDirectory->get<bool>();
    r.bytesMoved = bytes->get<std::int64_t>();
    r.ledger = ledgerFrom(object);
    if (!readOptionalText(object, "entry", OperationLedgerStore::entryFromText, r.entry)) return std::nullopt;
    return r;
}

std::optional<Record> decodeRestore(const json& object) {
    Restore r;
    if (!readPaths(object, {{"link", &r.link}, {"linkText", &r.linkText}, {"target", &r.target},
                            {"partialCopy", &r.partialCopy}}))
        return std::nullopt;
    r.ledger = ledgerFrom(object);
    if (!readOptionalText(object, "entryID", LedgerUUID::parse, r.entryID)) return std::nullopt;
    return r;
}

} // namespace

std::string directory() { return PlatformPaths::kestruneDuviDataDirectory() + "/RelocationJournal"; }

std::string encode(const Record& record) {
    const JSONValue object = std::holds_alternative<Relocation>(record) ? encodeRelocation(std::get<Relocation>(record))
                                                                        : encodeRestore(std::get<Restore>(record));
    return JSONWriter::write(object, JSONWriter::Style::compact);
}

std::optional<Record> decode(const std::string& text) {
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

LedgerFile ledgerFileOf(const OperationLedgerStore& store) { return {store.filePath(), store.maxEntries()}; }

std::optional<std::string> writeEntry(const Relocation& journal, const RelocatedItemRecord& record,
                                      OperationLedgerStore& store) {
    if (!journal.entry) return std::nullopt;
    OperationLedgerEntry entry = *journal.entry;
    entry.relocation = record;
    entry.bytesReclaimed = record.bytesMoved;
    try {
        store.appendUnlessRecorded(entry);
    } catch (const std::exception& error) {
        return error.what();
    }
    return std::nullopt;
}

std::optional<std::string> markUndone(const Restore& journal, LedgerTime at, OperationLedgerStore& store) {
    if (!journal.entryID) return std::nullopt;
    try {
        store.markUndone(*journal.entryID, at);
    } catch (const std::exception& error) {
        return error.what();
    }
    return std::nullopt;
}

} // namespace duvi::RelocationJournal
