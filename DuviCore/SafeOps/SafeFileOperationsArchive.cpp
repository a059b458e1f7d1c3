// Zip archives written in-process with libarchive, through a hidden temporary
// file that becomes the destination only once it is complete and readable.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>
#include <utility>

#include "Platform/DisplayName.h"
#include "Platform/StandardPath.h"
#include "Platform/UnicodeText.h"
#include "SafeOps/FileTransfer.h"
#include "SafeOps/PartialBatchResult.h"
#include "SafeOps/SafeFileOperationsArchive.h"
#include "SafeOps/SafeFileOperationsArchiveTestSeam.h"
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

ArchiveStepHook& archiveStepHook() {
    static ArchiveStepHook hook;
    return hook;
}

void reachStep(ArchiveStep step, const std::string& path) {
    if (const ArchiveStepHook& hook = archiveStepHook()) hook(step, path);
}

std::string changedWhileArchived(const std::string& entryName) {
    return "'" + DisplayName::visible(entryName) + "' changed while it was being archived.";
}

// What an item was when the archive took it: an item that differs in any of
// these before its original goes to the Trash is not the one in the archive.
struct ArchivedItem {
    std::string path;
    std::string entryName;
    dev_t device = 0;
    ino_t inode = 0;
    mode_t type = 0;
    off_t size = 0;
    struct timespec modified {};

    static ArchivedItem of(std::string path, std::string entryName, const struct stat& st) {
        return {std::move(path), std::move(entryName), st.st_dev, st.st_ino, static_cast<mode_t>(st.st_mode & S_IFMT),
                st.st_size, st.st_mtim};
    }
    // A folder's size is no measure of its contents; a change of its entries
    // shows in its modification time.
    bool matches(const struct stat& st) const {
        return st.st_dev == device && st.st_ino == inode && static_cast<mode_t>(st.st_mode & S_IFMT) == type &&
               (type == S_IFDIR || st.st_size == size) && st.st_mtim.tv_sec == modified.tv_sec &&
               st.st_mtim.tv_nsec == modified.tv_nsec;
    }
};

// The locale libarchive's zip writer reads a name's encoding from. The writer
// marks a name that is not ASCII as UTF-8 (general-purpose bit 11) when the
// codeset of the calling thread's locale is UTF-8, and otherwise stores it
// unmarked; either way it writes the name's bytes as they are. A name on Linux
// is bytes: one that is well-formed UTF-8 is written under a UTF-8 locale, so
// readers decode it as UTF-8, and one that is not is written under the "C"
// locale, raw and unmarked, because a strict reader (Python's zipfile) refuses
// the whole archive over one marked name that does not decode. The choice
// holds for the calling thread only and whatever the process's locale is.
class NameEncodingLocales {
public:
    NameEncodingLocales()
        : utf8_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))),
          raw_(::newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr))) {
        if (raw_ == static_cast<locale_t>(nullptr)) throw ArchiveFailure{"cannot create the C locale"};
    }
    ~NameEncodingLocales() {
        if (utf8_ != static_cast<locale_t>(nullptr)) ::freelocale(utf8_);
        ::freelocale(raw_);
    }
    NameEncodingLocales(const NameEncodingLocales&) = delete;
    NameEncodingLocales& operator=(const NameEncodingLocales&) = delete;

    /// The locale to write an entry named `name` under. Without a UTF-8
    /// locale on the system every name is stored raw and unmarked.
    locale_t forName(std::string_view name) const {
        return utf8_ != static_cast<locale_t>(nullptr) && UnicodeText::isValidUTF8(name) ? utf8_ : raw_;
    }

private:
    locale_t utf8_;
    locale_t raw_;
};

// Makes `locale` the calling thread's locale for its lifetime.
class ThreadLocale {
public:
    explicit ThreadLocale(locale_t locale) : previous_(::uselocale(locale)) {}
    ~ThreadLocale() { ::uselocale(previous_); }
    ThreadLocale(const ThreadLocale&) = delete;
    ThreadLocale& operator=(const ThreadLocale&) = delete;

private:
    locale_t previous_;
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
    // A file is taken whole or not at all: its bytes read must be the size
    // declared in its header and all the archive took, and the file must not
    // change while it is read.
    void add(const std::string& path, const std::string& name) {
        checkTime();
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) throw ArchiveFailure{"Cannot read " + path + ": " + std::strerror(errno)};
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) return; // devices, sockets, pipes
        const std::string entryName = S_ISDIR(st.st_mode) ? name + "/" : name;
        archive_entry* entry = archive_entry_new();
        archive_entry_copy_pathname(entry, entryName.c_str());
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
        int header = ARCHIVE_FATAL;
        {
            const ThreadLocale locale(nameLocales_.forName(entryName));
            header = archive_write_header(archive_.get(), entry);
        }
        archive_entry_free(entry);
        if (header < ARCHIVE_WARN) {
            if (fd >= 0) ::close(fd);
            throw ArchiveFailure{error()};
        }
        if (fd >= 0) {
            reachStep(ArchiveStep::beforeReadingFile, path);
            std::vector<char> buffer(1 << 16);
            off_t read = 0;
            while (true) {
                const ssize_t n = ::read(fd, buffer.data(), buffer.size());
                if (n == 0) break;
                if (n < 0 && errno == EINTR) continue;
                const la_ssize_t taken =
                    n < 0 ? -1 : archive_write_data(archive_.get(), buffer.data(), static_cast<std::size_t>(n));
                if (n < 0 || taken < 0) {
                    const std::string detail = n < 0 ? "Cannot read " + path + ": " + std::strerror(errno) : error();
                    ::close(fd);
                    throw ArchiveFailure{detail};
                }
                read += n;
                // The archive takes no more than the size in the entry's header.
                if (taken != n || read > st.st_size) {
                    ::close(fd);
                    throw ArchiveFailure{changedWhileArchived(entryName)};
                }
                checkTime();
            }
            struct stat after {};
            const bool unchanged =
                ::fstat(fd, &after) == 0 && read == st.st_size && ArchivedItem::of(path, name, st).matches(after);
            ::close(fd);
            if (!unchanged) throw ArchiveFailure{changedWhileArchived(entryName)};
        }
        archived_.push_back(ArchivedItem::of(path, name, st));
        if (S_ISDIR(st.st_mode)) {
            std::vector<std::string> names;
            std::error_code ec;
            for (const auto& child : std::filesystem::directory_iterator(path, ec)) names.push_back(child.path().filename());
            if (ec) throw ArchiveFailure{"Cannot read " + path + ": " + ec.message()};
            std::sort(names.begin(), names.end());
            for (const auto& child : names) add(path + "/" + child, name + "/" + child);
        }
    }

    /// Every item taken, as it was when taken.
    const std::vector<ArchivedItem>& archived() const { return archived_; }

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
    NameEncodingLocales nameLocales_;
    std::chrono::steady_clock::time_point start_;
    std::vector<ArchivedItem> archived_;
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

// Reads a zip file's records by their offsets. The central directory is read
// in order through a window of up to 1 MiB, so that a directory of a million
// entries takes a few large reads; the local headers, one for each entry
// anywhere in the file, are read exactly, each into a buffer of their own.
class ZipRecords {
public:
    explicit ZipRecords(const std::string& path) {
        file_.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        struct stat st {};
        if (file_.fd >= 0 && ::fstat(file_.fd, &st) == 0 && S_ISREG(st.st_mode)) size_ = st.st_size;
    }
    std::uint64_t size() const { return static_cast<std::uint64_t>(size_); }

    /// `length` bytes at `offset` from the window that reads ahead, or nullptr
    /// when the file ends before them. Valid until the next call of `at`.
    const unsigned char* at(std::uint64_t offset, std::size_t length) {
        if (offset < ahead_.start || offset > ahead_.start + ahead_.bytes.size() ||
            length > ahead_.start + ahead_.bytes.size() - offset) {
            const std::uint64_t rest = offset < size() ? size() - offset : 0;
            if (!fill(ahead_, offset, std::max<std::size_t>(length, std::min<std::uint64_t>(windowBytes, rest)))) return nullptr;
        }
        return ahead_.bytes.data() + (offset - ahead_.start);
    }
    /// Exactly `length` bytes at `offset`, or nullptr. Valid until the next
    /// call of `exactly`.
    const unsigned char* exactly(std::uint64_t offset, std::size_t length) {
        return fill(exact_, offset, length) ? exact_.bytes.data() : nullptr;
    }

private:
    struct Window {
        std::vector<unsigned char> bytes;
        std::uint64_t start = 0;
    };
    bool fill(Window& window, std::uint64_t offset, std::size_t length) {
        window.bytes.clear();
        if (offset > size() || length > size() - offset) return false;
        window.bytes.resize(length);
        std::size_t done = 0;
        while (done < length) {
            const ssize_t n = ::pread(file_.fd, window.bytes.data() + done, length - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                window.bytes.clear();
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        window.start = offset;
        return true;
    }

    static constexpr std::size_t windowBytes = 1 << 20;
    struct Descriptor {
        int fd = -1;
        ~Descriptor() {
            if (fd >= 0) ::close(fd);
        }
    } file_;
    off_t size_ = 0;
    Window ahead_;
    Window exact_;
};

std::uint64_t little(const unsigned char* p, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

constexpr std::uint64_t utf8NameFlag = 1u << 11;

// True when every entry's name decodes the way its general-purpose flags say,
// as a strict reader decodes it: a name marked UTF-8 (bit 11) must be
// well-formed UTF-8, and an unmarked one is taken as raw bytes. The names and
// marks of the central directory are checked against each entry's local
// header, which a reader compares when it opens the entry.
bool entryNamesDecode(const std::string& path) {
    ZipRecords zip(path);
    // The end record: 22 bytes and a comment of at most 65,535, at the very end.
    constexpr std::uint64_t endBytes = 22;
    if (zip.size() < endBytes) return false;
    const std::uint64_t tailStart = zip.size() - std::min<std::uint64_t>(zip.size(), endBytes + 0xFFFF);
    const unsigned char* tail = zip.at(tailStart, zip.size() - tailStart);
    if (tail == nullptr) return false;
    std::uint64_t end = zip.size();
    for (std::uint64_t at = zip.size() - endBytes + 1; end == zip.size() && at-- > tailStart;) {
        const unsigned char* p = tail + (at - tailStart);
        if (little(p, 4) == 0x06054b50 && at + endBytes + little(p + 20, 2) == zip.size()) end = at;
    }
    if (end == zip.size()) return false;
    const unsigned char* record = zip.at(end, endBytes);
    std::uint64_t entries = little(record + 10, 2);
    std::uint64_t directory = little(record + 16, 4);
    // A Zip64 locator just before the end record points at the Zip64 end
    // record, which holds the full counts and offsets.
    if (end >= 20) {
        const unsigned char* locator = zip.at(end - 20, 20);
        if (locator != nullptr && little(locator, 4) == 0x07064b50) {
            const unsigned char* end64 = zip.at(little(locator + 8, 8), 56);
            if (end64 == nullptr || little(end64, 4) != 0x06064b50) return false;
            entries = little(end64 + 32, 8);
            directory = little(end64 + 48, 8);
        }
    }
    std::uint64_t at = directory;
    for (std::uint64_t i = 0; i < entries; ++i) {
        const unsigned char* header = zip.at(at, 46);
        if (header == nullptr || little(header, 4) != 0x02014b50) return false;
        const std::uint64_t flags = little(header + 8, 2);
        const std::size_t nameLength = little(header + 28, 2);
        const std::size_t extraLength = little(header + 30, 2);
        const std::size_t commentLength = little(header + 32, 2);
        const bool compressedIn64 = little(header + 20, 4) == 0xFFFFFFFF;
        const bool sizeIn64 = little(header + 24, 4) == 0xFFFFFFFF;
        std::uint64_t local = little(header + 42, 4);
        const unsigned char* nameAndExtra = zip.at(at + 46, nameLength + extraLength);
        if (nameAndExtra == nullptr) return false;
        const std::string name(reinterpret_cast<const char*>(nameAndExtra), nameLength);
        if ((flags & utf8NameFlag) != 0 && !UnicodeText::isValidUTF8(name)) return false;
        if (local == 0xFFFFFFFF) {
            // The Zip64 extra field holds, in this order, only the fields
            // the record left at 0xFFFFFFFF: sizes first, then the offset.
            bool found = false;
            for (std::size_t e = nameLength; e + 4 <= nameLength + extraLength;) {
                const std::size_t id = little(nameAndExtra + e, 2);
                const std::size_t length = little(nameAndExtra + e + 2, 2);
                const std::size_t skip = (sizeIn64 ? 8 : 0) + (compressedIn64 ? 8 : 0);
                if (id == 0x0001 && skip + 8 <= length && e + 4 + length <= nameLength + extraLength) {
                    local = little(nameAndExtra + e + 4 + skip, 8);
                    found = true;
                    break;
                }
                e += 4 + length;
            }
            if (!found) return false;
        }
        const unsigned char* localHeader = zip.exactly(local, 30 + nameLength);
        if (localHeader == nullptr || little(localHeader, 4) != 0x04034b50 ||
            (little(localHeader + 6, 2) & utf8NameFlag) != (flags & utf8NameFlag) ||
            little(localHeader + 26, 2) != nameLength ||
            std::string(reinterpret_cast<const char*>(localHeader + 30), nameLength) != name) {
            return false;
        }
        at += 46 + nameLength + extraLength + commentLength;
    }
    return entries > 0;
}

} // namespace

bool zipArchiveReadsBack(const std::string& path) {
    if (!entryNamesDecode(path)) return false;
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

namespace {

// Writes the archive and returns what it took.
std::vector<ArchivedItem> writeZip(const std::vector<std::string>& paths, std::string_view destinationZip,
                                   const ProtectedPathsStore& store) {
    if (paths.empty()) return {};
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
    std::vector<ArchivedItem> archived;
    try {
        ZipWriter writer(temporary);
        for (std::size_t i = 0; i < items.size(); ++i) writer.add(items[i], names[i]);
        writer.finish();
        archived = writer.archived();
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
    return archived;
}

} // namespace

void archiveToZip(const std::vector<std::string>& paths, std::string_view destinationZip, const ProtectedPathsStore& store) {
    writeZip(paths, destinationZip, store);
}

PartialBatchResult archiveToZipAndTrash(const std::vector<std::string>& paths, std::string_view destinationZip,
                                        const ProtectedPathsStore& store) {
    return archiveToZipAndTrash(paths, destinationZip, PathPremises(), store);
}

PartialBatchResult archiveToZipAndTrash(const std::vector<std::string>& paths, std::string_view destinationZip,
                                        const PathPremises& premises, const ProtectedPathsStore& store) {
    if (paths.empty()) return {};
    const std::vector<ArchivedItem> archived = writeZip(paths, destinationZip, store);
    const std::string destination = StandardPath::standardize(destinationZip);
    if (fileSize(destination) <= 0) {
        throw SafeFileError::operationFailed(
            "Archive verification failed: destination .zip was empty or missing. Original files were untouched.");
    }
    // An item that changed since the archive took it would go to the Trash
    // with what the archive does not hold.
    reachStep(ArchiveStep::beforeTrashing, destination);
    for (const ArchivedItem& item : archived) {
        struct stat st {};
        if (::lstat(item.path.c_str(), &st) != 0 || !item.matches(st)) {
            throw SafeFileError::operationFailed("Archive verification failed: '" + DisplayName::visible(item.entryName) +
                                                 "' changed after it was archived. Original files were untouched.");
        }
    }
    return moveToTrashWithPartialResult(paths, premises, store);
}

ArchiveStepHook replaceArchiveStepHookForTesting(ArchiveStepHook hook) {
    ArchiveStepHook previous = std::move(archiveStepHook());
    archiveStepHook() = std::move(hook);
    return previous;
}

} // namespace duvi::SafeFileOperations
