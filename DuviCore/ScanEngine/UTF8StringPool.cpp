/*
 * Stores names back to back in one buffer and hands out offsets, which stay valid when the buffer
 * grows, unlike pointers. Bytes go in unchanged; decoding and lowercasing work on copies on the
 * way out. Offsets count from the logical base, so reads subtract it before touching the buffer.
 */
#include "ScanEngine/UTF8StringPool.h"

#include <algorithm>

#include "Platform/UnicodeText.h"

namespace duvi {

UTF8StringPool::UTF8StringPool(std::int64_t initialCapacity) {
    if (initialCapacity > 0) bytes_.reserve(static_cast<std::size_t>(initialCapacity));
}

PooledName UTF8StringPool::appendBytes(std::string_view bytes) {
    const std::size_t length = std::min<std::size_t>(bytes.size(), maxNameLength);
    const std::uint64_t current = logicalBase_ + bytes_.size();
    // Subtracting on the right avoids overflow, and cannot wrap because the length is at most
    // 65,535.
    if (current > maxPoolBytes - length) return {};
    const auto offset = static_cast<std::uint32_t>(current);
    bytes_.append(bytes.data(), length);
    return {offset, static_cast<std::uint16_t>(length)};
}

std::optional<std::uint32_t> UTF8StringPool::claimBytes(std::size_t length) {
    const std::uint64_t current = logicalBase_ + bytes_.size();
    // The length is not capped here, so it is tested first to keep the subtraction from wrapping.
    if (length > maxPoolBytes || current > maxPoolBytes - length) return std::nullopt;
    bytes_.claim(length);
    return static_cast<std::uint32_t>(current);
}

std::string_view UTF8StringPool::rawBytes(std::uint32_t offset, std::uint16_t length) const {
    if (length == 0) return {};
    if (offset < logicalBase_) return {};
    const std::uint64_t start = offset - logicalBase_;
    if (start + length > bytes_.size()) return {};
    return std::string_view(bytes_.data() + start, length);
}

std::string UTF8StringPool::string(std::uint32_t offset, std::uint16_t length) const {
    return UnicodeText::repairUTF8(rawBytes(offset, length));
}

std::string UTF8StringPool::lowercaseExtension(std::uint32_t offset, std::uint16_t length) const {
    return lowercaseExtensionOfName(rawBytes(offset, length));
}

std::string_view rawExtensionOfName(std::string_view name) {
    if (name.size() < 2) return {};
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    // A version of digits and dots after ".so" ends in a digit; the run of
    // digits and dots then starts with the dot after "so".
    if (isDigit(name.back())) {
        std::size_t run = name.size();
        while (run > 0 && (isDigit(name[run - 1]) || name[run - 1] == '.')) --run;
        // In "libz.so.1.2.13" the run starts at index 7, with ".so" at 4 to 6. Requiring 4 leaves
        // at least one byte before ".so", so ".so.1" takes the ordinary rule and gives "1".
        if (run >= 4 && name[run] == '.' && name[run - 3] == '.' && (name[run - 2] | 0x20) == 's' &&
            (name[run - 1] | 0x20) == 'o') {
            return name.substr(run - 2, 2);
        }
    }
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot == name.size() - 1) return {};
    return name.substr(dot + 1);
}

std::string lowercaseExtensionOfName(std::string_view name) {
    std::string ext(rawExtensionOfName(name));
    if (ext.empty()) return ext;
    // Bytes of multi-byte UTF-8 characters lie above the ASCII range and pass unchanged.
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return UnicodeText::repairUTF8(ext);
}

} // namespace duvi
