#pragma once
// The application's user defaults: one JSON file of "kestrune.duvi.*" keys
// (PlatformPaths::userDefaultsPath()), written atomically with mode 0600 and
// sorted keys on every change. The workspace model keeps its preferences and
// tips here, and the storage-watch evaluator its alert cooldowns, through the
// same object, so one writer owns the file.
//
// Reads are typed and strict: a Boolean only from JSON true/false, an
// enumeration only from a string equal to one of its titles, a text set only
// from an array of strings. Anything else reads as absent and stays in the file
// untouched until the setting is changed.
//
// `valueChanged` fires after every write and removal, on the writing thread.
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Monitoring/KeyValueStore.h"

namespace orvanta {

class PreferencesStore final : public QObject, public duvi::KeyValueStore {
    Q_OBJECT

public:
    /// The store of the file at `path`; a file that cannot be decoded is
    /// moved aside (see `loadState`) and the store starts empty.
    explicit PreferencesStore(std::string path);
    /// The store at PlatformPaths::userDefaultsPath().
    static std::shared_ptr<PreferencesStore> openStandard();

    std::optional<nlohmann::json> value(const std::string& key) const override;
    void setValue(const std::string& key, const nlohmann::json& value) override;
    void removeValue(const std::string& key);

    std::optional<bool> boolValue(const std::string& key) const;
    std::optional<std::string> stringValue(const std::string& key) const;
    /// The elements of a stored array whose elements are all strings.
    std::optional<std::set<std::string>> stringSetValue(const std::string& key) const;
    /// The case whose title (`title(case)`) equals the stored string exactly.
    template <class Enum, class Cases, class Title>
    std::optional<Enum> enumValue(const std::string& key, const Cases& cases, Title title) const {
        const auto text = stringValue(key);
        if (!text) return std::nullopt;
        for (const Enum candidate : cases) {
            if (std::string_view(title(candidate)) == *text) return candidate;
        }
        return std::nullopt;
    }

    /// How the file read when the store was opened.
    const duvi::StoreLoadState& loadState() const { return file_.loadState(); }
    /// Why the last write failed; empty after a successful one.
    std::string lastWriteError() const { return file_.lastWriteError(); }
    const std::string& path() const { return file_.path(); }

signals:
    void valueChanged(const QString& key);

private:
    duvi::JSONFileKeyValueStore file_;
};

} // namespace orvanta
