#pragma once
// Helpers of the cloud inspector's suites: a cloud platform whose provider
// confirms uploads (with per-file exceptions), a metadata probe that reports
// injected sizes and dates over the real one, and a protected-folder store of
// the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "SafeOps/CloudUploadSafetyState.h"
#include "SafeOps/ProtectedPathsStore.h"
#include "SafeOps/SafeFileOperationsFileManager.h"
#include "SpaceFinders/CloudStorageInspector.h"
#include "TestSupport.h"

namespace duvi::test {

using Date = CloudHydratedFileItem::Date;
namespace Cloud = CloudStorageInspector;

/// Puts a cloud platform in place for the lifetime of the object.
class ScopedCloudPlatform {
public:
    explicit ScopedCloudPlatform(CloudPlatform platform) { CloudPlatform::setCurrent(std::move(platform)); }
    ~ScopedCloudPlatform() { CloudPlatform::setCurrent(CloudPlatform::defaults()); }
    ScopedCloudPlatform(const ScopedCloudPlatform&) = delete;
    ScopedCloudPlatform& operator=(const ScopedCloudPlatform&) = delete;
};

/// A provider that confirms the upload of every file unless `exceptions`
/// (keyed by full path) says otherwise; tags are the file's own.
inline CloudPlatform confirmingPlatform(std::map<std::string, UbiquitousValues> exceptions = {}) {
    CloudPlatform platform = CloudPlatform::defaults();
    platform.readUbiquitousValues = [exceptions = std::move(exceptions)](const std::string& path) {
        UbiquitousValues values;
        if (const auto found = exceptions.find(path); found != exceptions.end()) values = found->second;
        else values.isUploaded = true;
        values.tagNames = SafeFileOperations::finderTags(path);
        return std::optional<UbiquitousValues>(values);
    };
    return platform;
}

inline UbiquitousValues uploading() {
    UbiquitousValues v;
    v.isUploaded = false;
    v.isUploading = true;
    return v;
}

inline UbiquitousValues uploadFailed(const std::string& text) {
    UbiquitousValues v;
    v.isUploaded = false;
    v.uploadingError = UbiquitousValues::UploadError{text, text};
    return v;
}

/// What the injected probe reports for one file instead of its real values.
struct InjectedMetadata {
    std::optional<std::int64_t> localBytes;
    std::optional<Date> lastActivity;
};

/// The default probe, with sizes and dates replaced where `injected` names
/// the path; counts its calls.
class InjectingProbe {
public:
    std::map<std::string, InjectedMetadata> injected;
    std::shared_ptr<int> calls = std::make_shared<int>(0);

    Cloud::MetadataProbe probe() const {
        return [injected = injected, calls = calls](const std::string& path) {
            ++*calls;
            auto snapshot = Cloud::defaultMetadataProbe(path);
            const auto found = injected.find(path);
            if (snapshot && found != injected.end()) {
                if (found->second.localBytes) snapshot->localAllocatedBytes = *found->second.localBytes;
                if (found->second.lastActivity) snapshot->lastActivityDate = *found->second.lastActivity;
            }
            return snapshot;
        };
    }
};

/// A fixed reference date for the scans.
inline Date referenceDate() {
    return Date(std::chrono::seconds(1'800'000'000));
}

inline Date daysBefore(double days, Date reference = referenceDate()) {
    return reference - std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(days * 86400.0));
}

/// A protected-folder store in the test's folder.
inline std::unique_ptr<ProtectedPathsStore> storeIn(const TempDir& dir) {
    return std::make_unique<ProtectedPathsStore>(dir / "protected-paths.json");
}

inline std::int64_t accessTimeNanoseconds(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return static_cast<std::int64_t>(st.st_atim.tv_sec) * 1'000'000'000 + st.st_atim.tv_nsec;
}

} // namespace duvi::test
