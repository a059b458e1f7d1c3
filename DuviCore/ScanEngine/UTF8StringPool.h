#pragma once
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "ScanEngine/MappedVector.h"

namespace duvi {

/// Where a pooled name lives.
struct PooledName {
    std::uint32_t offset = 0;
    std::uint16_t length = 0;
    bool operator==(const PooledName&) const = default;
};

/// One byte array holding every node name back to back. Names are kept as the
/// raw bytes the file system gave (Linux names need not be valid UTF-8), so a
/// full path always names the real file; decoding repairs invalid sequences
/// for display only.
class UTF8StringPool {
public:
    static constexpr std::uint16_t maxNameLength = 65535;
    static constexpr std::uint64_t maxPoolBytes = 0xFFFFFFFFull;

    /// An empty pool with room for `initialCapacity` bytes (a negative number reserves nothing).
    explicit UTF8StringPool(std::int64_t initialCapacity = 0);

    /// Appends the first min(size, 65,535) bytes of the name. When the pool
    /// would pass 0xFFFFFFFF bytes nothing is appended and (0, 0) is returned.
    PooledName append(std::string_view name) { return appendBytes(name); }
    PooledName appendBytes(std::string_view bytes);

    /// Takes `length` bytes of room at the end (already reserved) and returns
    /// the offset of the first, to be filled with `fillClaimed`; nullopt when
    /// the pool would pass 0xFFFFFFFF bytes.
    std::optional<std::uint32_t> claimBytes(std::size_t length);
    /// Copies a name into claimed room.
    void fillClaimed(std::uint32_t offset, std::string_view bytes) {
        std::memcpy(bytes_.data() + (offset - logicalBase_), bytes.data(), bytes.size());
    }

    /// The raw stored bytes; empty when the range lies outside the pool.
    std::string_view rawBytes(std::uint32_t offset, std::uint16_t length) const;

    /// The stored bytes decoded as UTF-8, invalid sequences replaced by U+FFFD;
    /// empty when the length is 0 or the range lies outside the pool.
    std::string string(std::uint32_t offset, std::uint16_t length) const;

    /// The stored name's extension with ASCII letters lowered (see the .cpp).
    std::string lowercaseExtension(std::uint32_t offset, std::uint16_t length) const;

    const MappedVector<char>& bytes() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }
    void reserve(std::size_t bytes) { bytes_.reserve(bytes); }

    /// For tests of the size limit: pretend the pool already holds this many bytes.
    void setLogicalSizeForTesting(std::uint64_t bytes) { logicalBase_ = bytes; }

private:
    MappedVector<char> bytes_;
    std::uint64_t logicalBase_ = 0;
};

/// The extension of a raw name: the bytes after the last '.' that is neither
/// the first nor the last byte. A shared library's version is passed over:
/// "libz.so.1.2.13" has the extension "so". Empty for names shorter than 2 bytes.
std::string_view rawExtensionOfName(std::string_view name);

/// `rawExtensionOfName` with ASCII letters lowered, decoded with repair.
std::string lowercaseExtensionOfName(std::string_view name);

} // namespace duvi
