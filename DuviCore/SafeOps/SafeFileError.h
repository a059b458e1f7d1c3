#pragma once
// The one error of every safety check and guarded file operation. what() is
// the finished English sentence shown to the user.
#include <stdexcept>
#include <string>

namespace duvi {

class SafeFileError : public std::runtime_error {
public:
    enum class Kind { protectedSystemPath, userProtectedPath, operationFailed };

    /// The item or destination is a protected system or root path.
    static SafeFileError protectedSystemPath(std::string path);
    /// The item equals, lies inside or contains the Sacred Folder `protectedRoot`
    /// (spelled exactly as stored in the list).
    static SafeFileError userProtectedPath(std::string path, std::string protectedRoot);
    /// Any other refusal or failure; `message` is shown unchanged.
    static SafeFileError operationFailed(std::string message);

    Kind kind() const { return kind_; }
    /// The refused item's path (protected cases), else empty.
    const std::string& path() const { return path_; }
    /// The colliding Sacred Folder (userProtectedPath), else empty.
    const std::string& protectedRoot() const { return protectedRoot_; }
    /// The user's sentence; the same text as what().
    std::string errorDescription() const { return what(); }

private:
    SafeFileError(Kind kind, std::string path, std::string protectedRoot, const std::string& description);

    Kind kind_;
    std::string path_;
    std::string protectedRoot_;
};

} // namespace duvi
