#pragma once
// The anti-rollback memory of the updater: the newest release sequence and
// version a check has accepted, and the sequence last handed to the installer.
// It lives in a small private file, compact JSON, mode 0600.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace duvi {

struct DuviSignedUpdateState {
    std::int64_t lastAppSequence = 0;
    std::optional<std::string> lastAppVersion;
    std::int64_t installedAppSequence = 0;

    bool operator==(const DuviSignedUpdateState&) const = default;

    /// Compact JSON; "lastAppVersion" is left out when absent.
    std::string encodeJSON() const;
};

/// The state file is not the JSON the store writes.
class DuviSignedUpdateStateDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct DuviSignedUpdateStateStore {
    std::string url; ///< path of the state file

    explicit DuviSignedUpdateStateStore(std::string path) : url(std::move(path)) {}

    /// $XDG_DATA_HOME/Kestrune/duvi-app-update-state.json
    static std::string defaultURL();

    /// The stored state, or nothing when there is no file. Throws
    /// std::system_error when the file cannot be read,
    /// DuviSignedUpdateStateDecodingError when it is not the expected JSON, and
    /// DuviSignedUpdateVerificationError (invalidEnvelope) for a negative number.
    std::optional<DuviSignedUpdateState> load() const;

    /// Writes the state atomically, creating missing parent folders; the file is
    /// 0600 from its creation. Throws std::system_error.
    void save(const DuviSignedUpdateState& state) const;
};

} // namespace duvi
