#pragma once
#include <stdexcept>
#include <string>

namespace duvi {

/// The error of a scan, with the user-facing sentence as `what()`.
class DuviScanError : public std::runtime_error {
public:
    enum class Kind { invalidPath, accessDenied, cancelled };

    static DuviScanError invalidPath(const std::string& path) {
        return DuviScanError(Kind::invalidPath, path, "Path does not exist or cannot be inspected: " + path);
    }
    static DuviScanError accessDenied(const std::string& path) {
        return DuviScanError(Kind::accessDenied, path,
                             "Permission denied accessing " + path + ". Grant Full Dova Access in System Settings.");
    }
    static DuviScanError cancelled() { return DuviScanError(Kind::cancelled, {}, "Scan was cancelled."); }

    Kind kind() const { return kind_; }
    /// The path of `invalidPath` and `accessDenied`; empty for `cancelled`.
    const std::string& path() const { return path_; }

private:
    DuviScanError(Kind kind, std::string path, const std::string& message)
        : std::runtime_error(message), kind_(kind), path_(std::move(path)) {}

    Kind kind_;
    std::string path_;
};

} // namespace duvi
