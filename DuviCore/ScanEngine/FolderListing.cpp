/*
 * Reads an open folder's entries into a list of records, with their names packed into one string.
 * A bulk reader is tried first; if it fails for a reason other than permission, a plain directory
 * stream reads the folder again from the start. Both fill the same reused buffers, and each batch
 * is copied out before the next overwrites it.
 */
#include "ScanEngine/FolderListing.h"

#include <cerrno>

namespace duvi {

namespace {

constexpr std::size_t attributeBytes = 128 * 1024;
constexpr std::uint32_t batchCapacity = 1024;
constexpr std::size_t batchNameBytes = 256 * 1024;

bool isPermissionError(int error) {
    return error == EACCES || error == EPERM;
}

} // namespace

FolderListing::FolderListing()
    // Left uninitialised: the readers fill what they return.
    : attributes_(new char[attributeBytes]),
      batch_(new orv_raw_entry[batchCapacity]),
      batchNames_(new char[batchNameBytes]) {}

void FolderListing::append(int count, std::uint32_t nameUsed) {
    for (int i = 0; i < count; ++i) {
        orv_raw_entry record = batch_[static_cast<std::size_t>(i)];
        // The sum is taken in std::size_t, so a large offset can't wrap in 32 bits and pass the
        // check.
        if (record.name_len == 0 || std::size_t(record.name_offset) + record.name_len > nameUsed) continue;
        const std::string_view name(batchNames_.get() + record.name_offset, record.name_len);
        if (name == "." || name == "..") continue;
        // Offsets count from the start of the batch, so they are moved to the joined names: with
        // 300 bytes held, the next name starts at 300.
        record.name_offset = static_cast<std::uint32_t>(names_.size());
        names_.append(name);
        records_.push_back(record);
    }
}

int FolderListing::read(int fd) {
    records_.clear();
    names_.clear();
    int error = 0;
    for (;;) {
        std::uint32_t nameUsed = 0;
        const int count = orv_read_dir_bulk(fd, attributes_.get(), attributeBytes, batch_.get(), batchCapacity,
                                            batchNames_.get(), batchNameBytes, &nameUsed, &error);
        if (count == 0) return 0;
        if (count > 0) {
            append(count, nameUsed);
            continue;
        }
        if (isPermissionError(error)) return error;
        break;
    }
    // The plain reader starts the folder over.
    records_.clear();
    names_.clear();
    void* stream = nullptr;
    for (;;) {
        std::uint32_t nameUsed = 0;
        const int count = orv_read_dir_posix_fallback(fd, &stream, batch_.get(), batchCapacity, batchNames_.get(),
                                                      batchNameBytes, &nameUsed, &error);
        if (count <= 0) {
            orv_close_posix_dir(&stream);
            return count == 0 ? 0 : error;
        }
        append(count, nameUsed);
    }
}

} // namespace duvi
