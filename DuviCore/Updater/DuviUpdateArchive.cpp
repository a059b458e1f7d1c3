/*
 * Unpacks a zip held in memory by pumping entries from a libarchive reader to a libarchive disk
 * writer. Each entry passes the same steps in order: it is counted, its name is cleaned, its link
 * target or type is checked, its path is rewritten to an absolute one under the resolved root, and
 * its data is copied in blocks. The entry and byte totals run across the whole archive. A refusal
 * throws at once, and entries written before it stay in the destination.
 */
#include "Updater/DuviUpdateArchive.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <archive.h>
#include <archive_entry.h>

#include "Platform/StandardPath.h"
#include "Updater/DuviAppUpdateError.h"

namespace duvi {

namespace {

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

[[noreturn]] void refuse(const std::string& message) { throw DuviAppUpdateError::invalidArchive(message); }

/// The entry name without leading "./", or nothing when it is absolute,
/// empty or climbs with "..".
std::optional<std::string> safeRelativeName(const char* raw) {
    if (raw == nullptr) return std::nullopt;
    std::string name(raw);
    if (name.empty() || name.front() == '/') return std::nullopt;
    std::vector<std::string> kept;
    std::size_t start = 0;
    // A trailing slash puts start at name.size(), where substr still yields an empty piece, hence
    // "<=". For "./a//b/" the pieces are ".", "a", "", "b" and "", and the result is "a/b".
    while (start <= name.size()) {
        const auto slash = name.find('/', start);
        const auto piece = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (piece == "..") return std::nullopt;
        if (!piece.empty() && piece != ".") kept.push_back(piece);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    // Names such as "./" leave nothing to join to the root, and extract() then refuses the whole
    // archive.
    if (kept.empty()) return std::nullopt;
    std::string out;
    for (const auto& piece : kept) out += (out.empty() ? "" : "/") + piece;
    return out;
}

// Falls back to the undecoded name when there is no UTF-8 form. The result may still be null,
// which safeRelativeName() turns into a refusal.
const char* entryName(archive_entry* entry) {
    const char* utf8 = archive_entry_pathname_utf8(entry);
    return utf8 ? utf8 : archive_entry_pathname(entry);
}

} // namespace

void DuviUpdateArchive::extract(std::string_view archiveData, const std::string& destination, const Limits& limits) {
    // The link checks apply to every component of the written paths, so the
    // root is taken with its own links resolved (a temporary folder reached
    // through a link is common).
    char resolvedRoot[PATH_MAX];
    if (::realpath(destination.c_str(), resolvedRoot) == nullptr)
        refuse("The extraction folder " + destination + " cannot be resolved: " + std::strerror(errno) + ".");
    const std::string root = resolvedRoot;

    // Both handles are owned here, so a throw from refuse() in the middle of an entry still frees
    // them.
    Reader reader(archive_read_new(), &archive_read_free);
    Writer writer(archive_write_disk_new(), &archive_write_free);
    if (!reader || !writer) refuse("The archive reader could not be created.");
    // Zip is the only format enabled, so data in another format is refused.
    archive_read_support_format_zip(reader.get());
    if (archive_read_open_memory(reader.get(), archiveData.data(), archiveData.size()) != ARCHIVE_OK)
        refuse(std::string("The archive cannot be read: ") + archive_error_string(reader.get()));
    // Names are checked here before they are joined to the root; libarchive
    // additionally refuses to write through a link an earlier entry created.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT);

    std::uint64_t entries = 0;
    std::uint64_t totalBytes = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        // libarchive's failures are numerically below ARCHIVE_WARN, so a mere warning lets the
        // extraction go on.
        if (status < ARCHIVE_WARN) refuse(std::string("The archive cannot be read: ") + archive_error_string(reader.get()));
        if (++entries > limits.maxEntries)
            refuse("The archive holds more than " + std::to_string(limits.maxEntries) + " entries.");

        const char* rawName = entryName(entry);
        const auto name = safeRelativeName(rawName);
        if (!name)
            refuse("Archive entry \"" + std::string(rawName ? rawName : "") +
                   "\" would be written outside the extraction folder.");
        const std::string target = root + "/" + *name;

        const auto type = archive_entry_filetype(entry);
        // A hard link names another entry, so its target counts from the archive root and not from
        // the folder of the link. It is made absolute, or it would be looked up from the working
        // directory.
        if (const char* hardlink = archive_entry_hardlink(entry)) {
            const auto linked = safeRelativeName(hardlink);
            if (!linked) refuse("Archive entry \"" + *name + "\" links outside the extraction folder.");
            archive_entry_set_hardlink(entry, (root + "/" + *linked).c_str());
        } else if (type == AE_IFLNK) {
            const char* link = archive_entry_symlink(entry);
            const std::string linkTarget = link ? link : "";
            // A symbolic link counts from its own folder: under root /r, entry "a/b" may point to
            // "../c" (/r/c) but not to "../../c" (/c). Only the check uses the resolved path; the
            // link keeps its original text.
            const std::string resolved =
                StandardPath::standardize(StandardPath::join(StandardPath::parentPath(target), linkTarget));
            if (linkTarget.empty() || linkTarget.front() == '/' || !StandardPath::isSameOrDescendant(resolved, root))
                refuse("Archive entry \"" + *name + "\" is a link pointing outside the extraction folder.");
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            refuse("Archive entry \"" + *name + "\" is not a file, folder or link.");
        }

        // The path is now absolute, so adding ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS to the
        // writer's options would make it reject the entries.
        archive_entry_set_pathname(entry, target.c_str());
        // Keeps only the nine read, write and execute bits: 04755 becomes 0755.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
            refuse("Archive entry \"" + *name + "\" cannot be extracted: " + archive_error_string(writer.get()));

        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        for (;;) {
            const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
            if (read == ARCHIVE_EOF) break;
            if (read < ARCHIVE_WARN)
                refuse("Archive entry \"" + *name + "\" cannot be read: " + archive_error_string(reader.get()));
            // Counts the bytes really unpacked, not the size stated in the entry header, and does
            // so before the write, so the block that crosses the limit never reaches the disk.
            totalBytes += size;
            if (totalBytes > limits.maxTotalBytes)
                refuse("The archive expands to more than " + std::to_string(limits.maxTotalBytes) + " bytes.");
            if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN)
                refuse("Archive entry \"" + *name + "\" cannot be written: " + archive_error_string(writer.get()));
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
            refuse("Archive entry \"" + *name + "\" cannot be completed: " + archive_error_string(writer.get()));
    }
    // Closing applies the folder permissions and times that libarchive postpones. It is called
    // explicitly because the deleter would drop its result, and here even a warning is refused.
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        refuse(std::string("The extracted files cannot be finished: ") + archive_error_string(writer.get()));
}

} // namespace duvi
