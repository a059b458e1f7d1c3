// Zip archives written in-process with libarchive, through a hidden temporary
// file that becomes the destination only once it is complete and readable.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>
#include <utility>

#include "Platform/StandardPath.h"
#include "SafeOps/FileTransfer.h"
#include "SafeOps/PartialBatchResult.h"
#include "SafeOps/SafeFileOperationsArchive.h"
#include "SafeOps/SafeFileOperationsCloud.h"
#include "SafeOps/SafeFileOperationsProtection.h"
#include "SafeOps/SafeFileOperationsTrash.h"

namespace duvi::SafeFileOperations {

namespace {

constexpr double archiveTimeLimitSeconds = 600.0;

// Thrown inside the writer; turned into the user's sentence with the label.
struct ArchiveFailure {
    std::string detail;
    bool timedOut = false;
};

class ZipWriter {
public:
    // The file is created here, new and private (0600): it holds copies of the
    // user's files, which may be private ones, from its first byte on.
    explicit ZipWriter(const std::string& path) : start_(std::chrono::steady_clock::now()) {
        file_.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (file_.fd < 0) throw ArchiveFailure{"Cannot create " + path + ": " + std::strerror(errno)};
        archive_.reset(archive_write_new());
        if (archive_ == nullptr) throw ArchiveFailure{"cannot create the archive writer"};
        if (archive_write_set_format_zip(archive_.get()) != ARCHIVE_OK || archive_write_open_fd(archive_.get(), file_.fd) != ARCHIVE_OK)
            throw ArchiveFailure{error()};
    }
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Adds the item at `path` under `name`, folders with everything below them.
    void add(const std::string& path, const std::string& name) {
        checkTime();
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) throw ArchiveFailure{"Cannot read " + path + ": " + std::strerror(errno)};
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) return; // devices, sockets, pipes
        archive_entry* entry = archive_entry_new();
        archive_entry_copy_pathname(entry, S_ISDIR(st.st_mode) ? (name + "/").c_str() : name.c_str());
        archive_entry_copy_stat(entry, &st);
        if (S_ISLNK(st.st_mode)) {
            std::vector<char> buffer(4096);
            const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size() - 1);
            if (n < 0) {
                archive_entry_free(entry);
                throw ArchiveFailure{"Cannot read link " + path + ": " + std::strerror(errno)};
            }
            archive_entry_copy_symlink(entry, std::string(buffer.data(), static_cast<std::size_t>(n)).c_str());
            archive_entry_set_size(entry, 0);
        }
        int fd = -1;
        if (S_ISREG(st.st_mode)) {
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0) {
                archive_entry_free(entry);
                throw ArchiveFailure{"Cannot read " + path + ": " + std::strerror(errno)};
            }
        }
        const int header = archive_write_header(archive_.get(), entry);
        archive_entry_free(entry);
        if (header < ARCHIVE_WARN) {
            if (fd >= 0) ::close(fd);
            throw ArchiveFailure{error()};
        }
        if (fd >= 0) {
            std::vector<char> buffer(1 << 16);
            while (true) {
                const ssize_t n = ::read(fd, buffer.data(), buffer.size());
                if (n == 0) break;
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 || archive_write_data(archive_.get(), buffer.data(), static_cast<std::size_t>(n)) < 0) {
                    const std::string detail = n < 0 ? "Cannot read " + path + ": " + std::strerror(errno) : error();
                    ::close(fd);
                    throw ArchiveFailure{detail};
                }
                checkTime();
            }
            ::close(fd);
        }
        if (S_ISDIR(st.st_mode)) {
            std::vector<std::string> names;
            std::error_code ec;
            for (const auto& child : std::filesystem::directory_iterator(path, ec)) names.push_back(child.path().filename());
            if (ec) throw ArchiveFailure{"Cannot read " + path + ": " + ec.message()};
            std::sort(names.begin(), names.end());
            for (const auto& child : names) add(path + "/" + child, name + "/" + child);
        }
    }

    // Writes the central directory and makes the file durable before it may
    // replace the destination.
    void finish() {
        if (archive_write_close(archive_.get()) != ARCHIVE_OK) throw ArchiveFailure{error()};
        if (::fsync(file_.fd) != 0) throw ArchiveFailure{std::string("Cannot write the archive: ") + std::strerror(errno)};
        const int fd = std::exchange(file_.fd, -1);
        if (::close(fd) != 0) throw ArchiveFailure{std::string("Cannot write the archive: ") + std::strerror(errno)};
    }

private:
    std::string error() const {
        const char* text = archive_error_string(archive_.get());
        return text != nullptr ? text : "archive write error";
    }
    void checkTime() const {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
        if (elapsed.count() > archiveTimeLimitSeconds) throw ArchiveFailure{{}, true};
    }

    // Members are released in reverse order, also when the constructor
    // throws: the writer first, then the descriptor it wrote to.
    struct Descriptor {
        int fd = -1;
        ~Descriptor() {
            if (fd >= 0) ::close(fd);
        }
    } file_;
    std::unique_ptr<archive, int (*)(archive*)> archive_{nullptr, archive_write_free};
    std::chrono::steady_clock::time_point start_;
};

std::int64_t fileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
}

// Entry names: namesakes get " 2", " 3" ... before their extension.
std::vector<std::string> entryNames(const std::vector<std::string>& items) {
    std::vector<std::string> names;
    std::set<std::string> taken;
    for (const auto& item : items) {
        const std::string name = StandardPath::lastComponent(item);
        std::string candidate = name;
        const std::size_t dot = name.rfind('.');
        const bool hasExtension = dot != std::string::npos && dot != 0 && dot + 1 < name.size();
        for (long n = 2; taken.count(candidate); ++n) {
            candidate = (hasExtension ? name.substr(0, dot) : name) + " " + std::to_string(n) +
                        (hasExtension ? name.substr(dot) : std::string());
        }
        taken.insert(candidate);
        names.push_back(candidate);
    }
    return names;
}

} // namespace

bool zipArchiveReadsBack(const std::string& path) {
    archive* reader = archive_read_new();
    if (reader == nullptr) return false;
    archive_read_support_format_zip(reader);
    bool ok = archive_read_open_filename(reader, path.c_str(), 1 << 16) == ARCHIVE_OK;
    archive_entry* entry = nullptr;
    int entries = 0;
    std::vector<char> buffer(1 << 16);
    while (ok) {
        const int status = archive_read_next_header(reader, &entry);
        if (status == ARCHIVE_EOF) break;
        if (status < ARCHIVE_WARN) {
            ok = false;
            break;
        }
        ++entries;
        // Reading the data to its end makes libarchive inflate it and compare
        // its CRC-32 with the stored one; a mismatch comes back as a warning,
        // which counts as a failure here.
        while (true) {
            const la_ssize_t n = archive_read_data(reader, buffer.data(), buffer.size());
            if (n == 0) break;
            if (n < 0) {
                ok = false;
                break;
            }
        }
    }
    archive_read_free(reader);
    return ok && entries > 0;
}

void archiveToZip(const std::vector<std::string>& paths, std::string_view destinationZip, const ProtectedPathsStore& store) {
    if (paths.empty()) return;
    const std::string destination = StandardPath::standardize(destinationZip);
    const std::string folder = StandardPath::parentPath(destination);
    if (isProtectedSystemPath(folder)) throw SafeFileError::protectedSystemPath(destination);
    validateWritablePath(destination, std::nullopt, store);

    std::vector<std::string> items;
    for (const auto& path : paths) items.push_back(StandardPath::standardize(path));
    for (const auto& item : items) {
        if (StandardPath::isSameOrDescendant(destination, item) ||
            StandardPath::isSameOrDescendant(resolveSymlinksThroughExistingAncestor(destination),
                                             resolveSymlinksThroughExistingAncestor(item))) {
            throw SafeFileError::operationFailed("The archive cannot be saved inside '" + StandardPath::lastComponent(item) +
                                                 "', which is being archived.");
        }
    }
    for (const auto& item : items) {
        if (isDatalessCloudItem(item)) {
            throw SafeFileError::operationFailed("Refused to archive evicted cloud item '" + StandardPath::lastComponent(item) +
                                                 "' (SF_DATALESS) to prevent hydrating remote storage.");
        }
    }
    std::filesystem::create_directories(folder);

    const std::string temporary = StandardPath::join(folder, ".kestrune_zip_" + FileTransfer::newUUIDText() + ".zip");
    struct Cleanup {
        const std::string& path;
        ~Cleanup() {
            struct stat st {};
            if (::lstat(path.c_str(), &st) == 0) ::unlink(path.c_str());
        }
    } cleanup{temporary};

    std::set<std::string> distinct;
    for (const auto& item : items) distinct.insert(StandardPath::lastComponent(item));
    const std::string label = items.size() > 1 && distinct.size() == items.size() ? "tar --format zip" : "ditto";
    const auto names = entryNames(items);
    try {
        ZipWriter writer(temporary);
        for (std::size_t i = 0; i < items.size(); ++i) writer.add(items[i], names[i]);
        writer.finish();
    } catch (const ArchiveFailure& failure) {
        if (failure.timedOut) throw SafeFileError::operationFailed(label + " timed out creating archive.");
        throw SafeFileError::operationFailed(label + " failed: " + failure.detail);
    }
    if (fileSize(temporary) <= 0 || !zipArchiveReadsBack(temporary))
        throw SafeFileError::operationFailed("Archive creation produced an empty or missing .zip file.");

    if (FileTransfer::existsNoFollow(destination)) {
        if (::rename(temporary.c_str(), destination.c_str()) != 0)
            throw std::system_error(errno, std::generic_category(), "Cannot replace " + destination);
    } else {
        FileTransfer::moveItem(temporary, destination);
    }
}

PartialBatchResult archiveToZipAndTrash(const std::vector<std::string>& paths, std::string_view destinationZip,
                                        const ProtectedPathsStore& store) {
    if (paths.empty()) return {};
    archiveToZip(paths, destinationZip, store);
    if (fileSize(StandardPath::standardize(destinationZip)) <= 0) {
        throw SafeFileError::operationFailed(
            "Archive verification failed: destination .zip was empty or missing. Original files were untouched.");
    }
    return moveToTrashWithPartialResult(paths, store);
}

} // namespace duvi::SafeFileOperations
