/*
 * Packs a node's yes-or-no properties into one 16-bit value and treats it as a set, in which each
 * named constant is a single bit. Queries and operators leave their operands alone; `insert`,
 * `remove`, `update` and `set` change the value in place. Everything is `constexpr`, so sets can
 * be combined at compile time.
 */
#pragma once
#include <cstdint>
#include <initializer_list>
#include <optional>

namespace duvi {

/// The 16-bit flag set of a scan-tree node, with the usual set algebra.
struct NodeFlags {
    std::uint16_t rawValue = 0;

    constexpr NodeFlags() = default;
    // Explicit, so a bare number does not silently turn into a set of flags.
    constexpr explicit NodeFlags(std::uint16_t raw) : rawValue(raw) {}
    constexpr NodeFlags(std::initializer_list<NodeFlags> members) {
        for (const auto m : members) rawValue = static_cast<std::uint16_t>(rawValue | m.rawValue);
    }

    // Only declared here, since the type is still incomplete inside its own body; the values
    // follow below the struct.
    static const NodeFlags isDirectory, isPackage, isSymlink, isHidden, isCompressed, isDataless, isPurgeable,
        isSparse, isSharedClone, isHardlinked, isFirmlink, permissionDenied, isDevArtifact, isGrowingLive,
        isDedupedHardlink, isAICache;

    // Asks for every bit of `m`, while `containsAny` is content with one: 0x0003 does not contain
    // 0x0005 but shares a bit with it. For an empty `m` this is true and `containsAny` false.
    constexpr bool contains(NodeFlags m) const { return (rawValue & m.rawValue) == m.rawValue; }
    constexpr bool containsAny(NodeFlags m) const { return (rawValue & m.rawValue) != 0; }
    constexpr bool isEmpty() const { return rawValue == 0; }
    // The complement is computed as an `int` with its upper bits set, but the AND with the 16-bit
    // value clears them again.
    constexpr bool isSubset(NodeFlags other) const { return (rawValue & ~other.rawValue) == 0; }
    constexpr bool isSuperset(NodeFlags other) const { return other.isSubset(*this); }
    constexpr bool isDisjoint(NodeFlags other) const { return (rawValue & other.rawValue) == 0; }

    constexpr NodeFlags operator|(NodeFlags o) const { return NodeFlags(static_cast<std::uint16_t>(rawValue | o.rawValue)); }
    constexpr NodeFlags operator&(NodeFlags o) const { return NodeFlags(static_cast<std::uint16_t>(rawValue & o.rawValue)); }
    constexpr NodeFlags operator^(NodeFlags o) const { return NodeFlags(static_cast<std::uint16_t>(rawValue ^ o.rawValue)); }
    /// Subtraction: the members of this set that are not in `o`.
    constexpr NodeFlags operator-(NodeFlags o) const { return NodeFlags(static_cast<std::uint16_t>(rawValue & ~o.rawValue)); }
    constexpr bool operator==(const NodeFlags&) const = default;

    /// Inserts the members; true when any of them was not present before.
    constexpr bool insert(NodeFlags m) {
        // Has to be worked out before the bits are added. Inserting 0x0003 into 0x0001 returns
        // true, as one of the two was missing.
        const bool inserted = !contains(m);
        rawValue = static_cast<std::uint16_t>(rawValue | m.rawValue);
        return inserted;
    }
    /// Removes the members; returns those that were present, or nothing.
    constexpr std::optional<NodeFlags> remove(NodeFlags m) {
        // Taken before the bits are cleared: removing 0x0006 from 0x0003 returns 0x0002 and leaves
        // 0x0001.
        const NodeFlags present = *this & m;
        rawValue = static_cast<std::uint16_t>(rawValue & ~m.rawValue);
        if (present.isEmpty()) return std::nullopt;
        return present;
    }
    /// Inserts the members; returns those that were already present, or nothing.
    constexpr std::optional<NodeFlags> update(NodeFlags m) {
        // The overlap with the old value: updating 0x0001 with 0x0003 returns 0x0001 and leaves
        // 0x0003.
        const NodeFlags present = *this & m;
        rawValue = static_cast<std::uint16_t>(rawValue | m.rawValue);
        if (present.isEmpty()) return std::nullopt;
        return present;
    }
    constexpr void set(NodeFlags m, bool on) {
        rawValue = on ? static_cast<std::uint16_t>(rawValue | m.rawValue) : static_cast<std::uint16_t>(rawValue & ~m.rawValue);
    }
};

// Each constant has a bit of its own, and together they fill all sixteen. A further flag would
// need a wider `rawValue`, and the casts to `std::uint16_t` above would have to widen with it.
inline constexpr NodeFlags NodeFlags::isDirectory{0x0001};
inline constexpr NodeFlags NodeFlags::isPackage{0x0002};
inline constexpr NodeFlags NodeFlags::isSymlink{0x0004};
inline constexpr NodeFlags NodeFlags::isHidden{0x0008};
inline constexpr NodeFlags NodeFlags::isCompressed{0x0010};
inline constexpr NodeFlags NodeFlags::isDataless{0x0020};
inline constexpr NodeFlags NodeFlags::isPurgeable{0x0040};
inline constexpr NodeFlags NodeFlags::isSparse{0x0080};
inline constexpr NodeFlags NodeFlags::isSharedClone{0x0100};
inline constexpr NodeFlags NodeFlags::isHardlinked{0x0200};
inline constexpr NodeFlags NodeFlags::isFirmlink{0x0400};
inline constexpr NodeFlags NodeFlags::permissionDenied{0x0800};
inline constexpr NodeFlags NodeFlags::isDevArtifact{0x1000};
inline constexpr NodeFlags NodeFlags::isGrowingLive{0x2000};
inline constexpr NodeFlags NodeFlags::isDedupedHardlink{0x4000};
inline constexpr NodeFlags NodeFlags::isAICache{0x8000};

} // namespace duvi
