/*
 * Keeps the updater's sequence numbers and last version in a JSON file. save encodes a state and
 * hands it to AtomicFile; load reads the file back and checks types and signs before returning
 * anything. The store holds only the path, so each load goes to the file again. A missing file
 * yields no state while a damaged one throws, which lets a caller tell a first run from lost
 * memory.
 */
#include "Updater/DuviSignedUpdateState.h"

#include <cerrno>
#include <sys/stat.h>
#include <system_error>

#include <nlohmann/json.hpp>

#include "Platform/AtomicFile.h"
#include "Platform/JSONWriter.h"
#include "Platform/PlatformPaths.h"
#include "Updater/DuviSignedUpdateEnvelope.h"

namespace duvi {

// Omitting an absent version is enough for a round trip, since load treats a missing key and null
// alike.
std::string DuviSignedUpdateState::encodeJSON() const {
    JSONValue object = JSONValue::object();
    object["lastAppSequence"] = lastAppSequence;
    if (lastAppVersion) object["lastAppVersion"] = *lastAppVersion;
    object["installedAppSequence"] = installedAppSequence;
    return JSONWriter::write(object, JSONWriter::Style::compact);
}

std::string DuviSignedUpdateStateStore::defaultURL() { return PlatformPaths::updateStatePath(); }

std::optional<DuviSignedUpdateState> DuviSignedUpdateStateStore::load() const {
    struct stat info {};
    // lstat does not follow links, so a dangling symbolic link counts as present and goes on to
    // the read instead of passing for "no state".
    if (::lstat(url.c_str(), &info) != 0) {
        if (errno == ENOENT) return std::nullopt;
        throw std::system_error(errno, std::generic_category(), "Cannot examine the update state file " + url);
    }
    const std::string text = AtomicFile::readStore(url);

    DuviSignedUpdateState state;
    try {
        const auto json = nlohmann::json::parse(text);
        if (!json.is_object()) throw DuviSignedUpdateStateDecodingError("The update state file is not a JSON object.");
        // This key is required: at() throws when it is missing, and the handler below reports a
        // decoding error. The other two keys are optional and keep their defaults.
        const auto& last = json.at("lastAppSequence");
        if (!last.is_number_integer()) throw DuviSignedUpdateStateDecodingError("lastAppSequence is not an integer.");
        state.lastAppSequence = last.get<std::int64_t>();
        if (const auto version = json.find("lastAppVersion"); version != json.end() && !version->is_null()) {
            if (!version->is_string()) throw DuviSignedUpdateStateDecodingError("lastAppVersion is not a string.");
            state.lastAppVersion = version->get<std::string>();
        }
        if (const auto installed = json.find("installedAppSequence");
            installed != json.end() && !installed->is_null()) {
            if (!installed->is_number_integer())
                throw DuviSignedUpdateStateDecodingError("installedAppSequence is not an integer.");
            state.installedAppSequence = installed->get<std::int64_t>();
        }
    } catch (const nlohmann::json::exception& error) {
        throw DuviSignedUpdateStateDecodingError(std::string("The update state file cannot be decoded: ") + error.what());
    }
    // Zero is valid. The test also catches integers too large for int64: 9223372036854775808 wraps
    // to a negative value in get and is refused here.
    if (state.lastAppSequence < 0 || state.installedAppSequence < 0)
        throw DuviSignedUpdateVerificationError(DuviSignedUpdateVerificationError::Kind::invalidEnvelope);
    return state;
}

// If setting the mode fails, the new contents are already in place; the exception does not mean
// that the old state survived.
void DuviSignedUpdateStateStore::save(const DuviSignedUpdateState& state) const {
    AtomicFile::Options options;
    options.mode = 0600;
    options.createParent = true;
    AtomicFile::write(url, state.encodeJSON(), options);
    // The temporary file was already 0600 before its first byte; this keeps the
    // mode exact whatever the umask did.
    if (::chmod(url.c_str(), 0600) != 0)
        throw std::system_error(errno, std::generic_category(), "Cannot set permissions of " + url);
}

} // namespace duvi
