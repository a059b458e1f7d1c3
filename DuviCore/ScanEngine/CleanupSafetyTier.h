/*
 * Ranks how risky cleaning a node is, from 0 to 6, and gives each rank a display text. The numbers
 * matter: the conversion from a raw integer relies on them being contiguous.
 */
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace duvi {

/// The cleanup safety class of a node; a lower value is safer to clean.
enum class CleanupSafetyTier : std::uint8_t {
    safeCache = 0,
    devArtifact = 1,
    logsAndTemp = 2,
    aiAndReview = 3,
    userData = 4,
    sacredProtected = 5,
    systemProtected = 6,
};

// In ascending raw value, so the element at index i has raw value i.
inline constexpr std::array<CleanupSafetyTier, 7> allCleanupSafetyTiers{
    CleanupSafetyTier::safeCache,   CleanupSafetyTier::devArtifact,     CleanupSafetyTier::logsAndTemp,
    CleanupSafetyTier::aiAndReview, CleanupSafetyTier::userData,        CleanupSafetyTier::sacredProtected,
    CleanupSafetyTier::systemProtected};

constexpr std::string_view label(CleanupSafetyTier tier) {
    switch (tier) {
    case CleanupSafetyTier::safeCache: return "Safe Cache";
    case CleanupSafetyTier::devArtifact: return "Stale Dev Artifact";
    case CleanupSafetyTier::logsAndTemp: return "Logs / Downloads / Temp";
    case CleanupSafetyTier::aiAndReview: return "Review Required (AI / Active)";
    case CleanupSafetyTier::userData: return "User Data";
    case CleanupSafetyTier::sacredProtected: return "Sacred Folder (Locked)";
    case CleanupSafetyTier::systemProtected: return "System Protected";
    }
    // Reached only by a value that is no enumerator, such as one cast from 9.
    return "User Data";
}

constexpr std::optional<CleanupSafetyTier> cleanupSafetyTierFromRawValue(int raw) {
    // A tier added after 6 is refused until the upper bound is raised.
    if (raw < 0 || raw > 6) return std::nullopt;
    return static_cast<CleanupSafetyTier>(raw);
}

} // namespace duvi
