#pragma once
// The entries of one open folder for the walks outside the scanner (model
// inventories, application leftovers, tool caches): read with the bulk reader
// (getdents64 + statx) and, where that fails for another reason than a refused
// permission, read again from the start with the plain reader, so no entry is
// ever seen twice. The buffers stay with the object, so a walk that reuses one
// listing allocates nothing per folder.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "native/orv_native.h"

namespace duvi {

class FolderListing {
public:
    struct Entry {
        const orv_raw_entry& record;
        std::string_view name;
    };

    FolderListing();

    /// Reads every entry of the folder open at `fd` ("." and ".." left out),
    /// replacing what the listing held. Returns 0, or the errno of the read
    /// that ended it early (the entries read until then are kept).
    int read(int fd);

    std::size_t size() const { return records_.size(); }
    /// Every entry read; each record's `name_offset` is an offset into `names()`.
    const std::vector<orv_raw_entry>& records() const { return records_; }
    const std::string& names() const { return names_; }
    Entry operator[](std::size_t index) const {
        const orv_raw_entry& record = records_[index];
        return Entry{record, std::string_view(names_).substr(record.name_offset, record.name_len)};
    }

private:
    /// Appends one batch of the reader's buffers; offsets become offsets into `names_`.
    void append(int count, std::uint32_t nameUsed);

    std::unique_ptr<char[]> attributes_;
    std::unique_ptr<orv_raw_entry[]> batch_;
    std::unique_ptr<char[]> batchNames_;
    std::vector<orv_raw_entry> records_;
    std::string names_;
};

} // namespace duvi
