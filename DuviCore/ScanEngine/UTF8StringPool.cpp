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
    if (current > maxPoolBytes - length) return {};
    const auto offset = static_cast<std::uint32_t>(current);
    bytes_.append(bytes.data(), length);
    return {offset, static_cast<std::uint16_t>(length)};
}

std::optional<std::uint32_t> UTF8StringPool::claimBytes(std::size_t length) {
    const std::uint64_t current = logicalBase_ + bytes_.size();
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

std::string lowercaseExtensionOfName(std::string_view name) {
    if (name.size() < 2) return {};
    std::size_t dot = std::string_view::npos;
    for (std::size_t i = name.size() - 1; i >= 1; --i) {
        if (name[i] == '.') {
            dot = i;
            break;
        }
    }
    if (dot == std::string_view::npos || dot == name.size() - 1) return {};
    std::string ext(name.substr(dot + 1));
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return UnicodeText::repairUTF8(ext);
}

} // namespace duvi
