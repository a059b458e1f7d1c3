/*
 * Builds each safety error by finishing its sentence first, then passing it with the kind and
 * paths to the private constructor; std::runtime_error keeps the text for what().
 */
#include "SafeOps/SafeFileError.h"

namespace duvi {

SafeFileError::SafeFileError(Kind kind, std::string path, std::string protectedRoot, const std::string& description)
    : std::runtime_error(description), kind_(kind), path_(std::move(path)), protectedRoot_(std::move(protectedRoot)) {}

SafeFileError SafeFileError::protectedSystemPath(std::string path) {
    // Composed before the return, since path is moved from there and could no longer be read
    // reliably.
    const std::string text = "Blocked for safety: " + path + " is a protected macOS system or root path.";
    return SafeFileError(Kind::protectedSystemPath, std::move(path), {}, text);
}

SafeFileError SafeFileError::userProtectedPath(std::string path, std::string protectedRoot) {
    // Exact text equality: a trailing slash or a change of letter case makes it "touches".
    const std::string text =
        path == protectedRoot
            ? "Blocked: " + path + " is locked as a Sacred Folder. Unlock it in the Inspector or Settings -> Safety to modify."
            : "Blocked: " + path + " touches Sacred Folder '" + protectedRoot +
                  "'. Unlock it in the Inspector or Settings -> Safety to modify.";
    // Both wordings share this kind; only comparing path() with protectedRoot() tells an exact
    // match from an overlap.
    return SafeFileError(Kind::userProtectedPath, std::move(path), std::move(protectedRoot), text);
}

SafeFileError SafeFileError::operationFailed(std::string message) {
    // Both paths stay empty, so only the message can name the item concerned.
    return SafeFileError(Kind::operationFailed, {}, {}, message);
}

} // namespace duvi
