#pragma once
// A small finished scan tree for the report tests, with a pinned locale and
// time zone and an empty protected-folder list.
#include <memory>
#include <string>

#include <unicode/locid.h>
#include <unicode/timezone.h>

#include "ScanEngine/FileTreeArena.h"
#include "TestSupport.h"

namespace duvi::test {

/// 2024-03-01T09:30:00Z
inline constexpr std::int32_t march1st0930 = 1709285400;

/// Pins the locale to en_US (both the locale variables and ICU's default) in
/// UTC for one test and restores the previous settings.
class PinnedLocale {
public:
    PinnedLocale() : locale_(icu::Locale::getDefault()), zone_(icu::TimeZone::createDefault()) {
        env_.set("LC_ALL", "en_US.UTF-8");
        env_.unset("LC_NUMERIC");
        env_.unset("LC_TIME");
        env_.unset("LANG");
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("en_US"), status);
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
    }
    ~PinnedLocale() {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(locale_, status);
        icu::TimeZone::adoptDefault(zone_.release());
    }

    ScopedEnv& env() { return env_; }

private:
    ScopedEnv env_;
    icu::Locale locale_;
    std::unique_ptr<icu::TimeZone> zone_;
};

/// /data
///   Media/                      (1)
///     clip.mov                  (2)  3,000,000 B, modified 2024-03-01T09:30:00Z
///     we|rd`<i>\nx.q|<b>        (6)  4,096 B, a hostile name
///   Downloads/                  (3)
///     setup.dmg                 (4)  2,000,000 B, no modification time
///   notes.txt                   (5)  4,096 B
struct ReportTree {
    static constexpr NodeID media = 1, clip = 2, downloads = 3, setup = 4, notes = 5, hostile = 6;
    static constexpr const char* hostileName = "we|rd`<i>\nx.q|<b>";

    ReportTree() : arena("/data", 16) {
        arena.appendNode(NewNode{.name = "data", .flags = NodeFlags::isDirectory});
        dir(0, "Media");
        file(media, "clip.mov", 2'900'000, 3'000'000, march1st0930);
        dir(0, "Downloads");
        file(downloads, "setup.dmg", 2'000'000, 2'000'000, 0);
        file(0, "notes.txt", 1'500, 4'096, march1st0930);
        file(media, hostileName, 1'200, 4'096, march1st0930);
        arena.finalizeHierarchy();
    }

    NodeID dir(NodeID parent, std::string_view name) {
        return arena.appendNode(NewNode{.parentID = parent, .name = name, .flags = NodeFlags::isDirectory, .linkCount = 1});
    }
    NodeID file(NodeID parent, std::string_view name, std::int64_t logical, std::int64_t physical, std::int32_t modTime) {
        return arena.appendNode(NewNode{.parentID = parent, .name = name, .logicalSize = logical, .physicalSize = physical,
                                        .reclaimableSize = physical, .modTime = modTime, .linkCount = 1});
    }

    IsolatedHome home;
    PinnedLocale locale;
    FileTreeArena arena;
};

} // namespace duvi::test
