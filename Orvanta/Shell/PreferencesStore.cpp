/*
 * Adds change signals and typed reads to a JSON file store. Writes and removals go to file_ first
 * and are announced afterwards; typed reads fetch the raw value and return nullopt on a mismatch
 * instead of converting it.
 */
#include "Shell/PreferencesStore.h"

#include "Platform/PlatformPaths.h"

namespace orvanta {

PreferencesStore::PreferencesStore(std::string path) : file_(std::move(path)) {}

std::shared_ptr<PreferencesStore> PreferencesStore::openStandard() {
    return std::make_shared<PreferencesStore>(duvi::PlatformPaths::userDefaultsPath());
}

std::optional<nlohmann::json> PreferencesStore::value(const std::string& key) const {
    return file_.value(key);
}

void PreferencesStore::setValue(const std::string& key, const nlohmann::json& value) {
    file_.setValue(key, value);
    // The signal carries only the key; the outcome of the write is read from lastWriteError.
    emit valueChanged(QString::fromStdString(key));
}

void PreferencesStore::removeValue(const std::string& key) {
    file_.removeValue(key);
    emit valueChanged(QString::fromStdString(key));
}

std::optional<bool> PreferencesStore::boolValue(const std::string& key) const {
    const auto stored = file_.value(key);
    // A stored 1 or "true" is not a JSON Boolean and reads as absent.
    if (!stored || !stored->is_boolean()) return std::nullopt;
    return stored->get<bool>();
}

std::optional<std::string> PreferencesStore::stringValue(const std::string& key) const {
    const auto stored = file_.value(key);
    if (!stored || !stored->is_string()) return std::nullopt;
    return stored->get<std::string>();
}

std::optional<std::set<std::string>> PreferencesStore::stringSetValue(const std::string& key) const {
    const auto stored = file_.value(key);
    if (!stored || !stored->is_array()) return std::nullopt;
    std::set<std::string> elements;
    for (const auto& element : *stored) {
        // One element of another type rejects the whole array: ["a", 3] gives nullopt, not a set
        // holding "a".
        if (!element.is_string()) return std::nullopt;
        elements.insert(element.get<std::string>());
    }
    // An empty array gives an empty set, distinct from nullopt, and duplicates collapse.
    return elements;
}

} // namespace orvanta
