// The persisted preferences and the dismissed tips: loading them once at
// start-up, storing every later change at once, and the side effects a change
// needs (recomputations, the tree revision, the scheduled timer, the menu-bar
// status item).
//
// While the stored values are loaded (`isBootstrapping_`), the handlers store
// nothing and recompute nothing; the menu-bar handlers still post their notice,
// and the Dock rule writes its forced value at once.
#include "Shell/WorkspaceViewModelInternal.h"

namespace orvanta {

using namespace duvi;

namespace {

constexpr std::string_view preferencePrefix = "kestrune.duvi.";
constexpr std::string_view dismissedTipsName = "dismissedTips";
constexpr const char* tipsRestoredMessage = "All helpful tips and safety walkthroughs restored.";

template <class Enum>
std::string title(Enum value) {
    return std::string(rawValue(value));
}

} // namespace

std::string WorkspaceViewModel::preferenceKey(std::string_view name) {
    return std::string(preferencePrefix) + std::string(name);
}

void WorkspaceViewModel::storePreference(std::string_view name, const nlohmann::json& value) {
    if (isBootstrapping_) return;
    services_.preferences->setValue(preferenceKey(name), value);
}

// MARK: Loading

void WorkspaceViewModel::loadPersistedPreferences() {
    const PreferencesStore& store = *services_.preferences;
    const auto text = [&](auto cases, auto titleOf, std::string_view name) {
        using Enum = typename decltype(cases)::value_type;
        return store.enumValue<Enum>(preferenceKey(name), cases, titleOf);
    };
    const auto flag = [&](std::string_view name) { return store.boolValue(preferenceKey(name)); };
    const auto rawTitle = [](auto value) { return rawValue(value); };

    // The order of the settings window; every assignment runs its handler.
    if (auto value = text(allSizeMetrics, rawTitle, "sizeMetric")) setSizeMetric(*value);
    if (auto value = flag("showPackageContents")) setShowPackageContents(*value);
    if (auto value = flag("splitVertically")) setSplitVertically(*value);
    if (auto value = flag("useCompactFont")) setUseCompactFont(*value);
    if (auto value = text(allVisualizationModes, rawTitle, "visualizationMode")) setVisualizationMode(*value);
    if (auto value = text(allTreemapTilingStyles, rawTitle, "treemapTilingStyle")) setTreemapTilingStyle(*value);
    if (auto value = flag("animatedZoom")) setAnimatedZoom(*value);
    if (auto value = flag("showFreeSpace")) setShowFreeSpace(*value);
    if (auto value = flag("showOtherSpace")) setShowOtherSpace(*value);
    if (auto value = text(allScheduledScanIntervals, rawTitle, "scheduledInterval")) setScheduledInterval(*value);
    if (auto value = text(allMenuBarLabelModes, [](MenuBarLabelMode mode) { return toString(mode); }, "menuBarLabelMode")) {
        setMenuBarLabelMode(*value);
    }
    if (auto value = flag("showMenuBarExtra")) setShowMenuBarExtra(*value);
    if (auto value = flag("hideDockIconWhenWindowClosed")) setHideDockIconWhenWindowClosed(*value);

    // A hidden Dock icon needs the menu-bar item: the file may say otherwise
    // if it was edited by hand.
    if (hideDockIconWhenWindowClosed_ && !showMenuBarExtra_) {
        setShowMenuBarExtra(true);
        services_.preferences->setValue(preferenceKey("showMenuBarExtra"), true);
    }
    if (auto tips = store.stringSetValue(preferenceKey(dismissedTipsName))) dismissedTipIDs_ = std::move(*tips);
}

// MARK: Tips

void WorkspaceViewModel::dismissTip(const std::string& tipID) {
    TextSet tips = dismissedTipIDs_;
    tips.insert(tipID);
    setDismissedTipIDs(std::move(tips));
    // Stored even while loading: a dismissal is the user's own act.
    services_.preferences->setValue(preferenceKey(dismissedTipsName),
                                    nlohmann::json(std::vector<std::string>(dismissedTipIDs_.begin(), dismissedTipIDs_.end())));
}

void WorkspaceViewModel::resetDismissedTips() {
    setDismissedTipIDs({});
    services_.preferences->removeValue(preferenceKey(dismissedTipsName));
    postBannerMessage(tipsRestoredMessage);
}

// MARK: Writers with their change handlers

void WorkspaceViewModel::setSizeMetric(SizeMetric value) {
    publish(sizeMetric_, value, &WorkspaceViewModel::sizeMetricChanged);
    // Lists ordered by size order by the size they show: with hard links and
    // clones the three sizes order the same items differently.
    if (isSizeSortKey(sortKey_)) publish(sortKey_, sizeSortKey(value), &WorkspaceViewModel::sortKeyChanged);
    if (isBootstrapping_) return;
    storePreference("sizeMetric", title(value));
    onMetricOrPackageSettingsChanged();
}

void WorkspaceViewModel::setShowPackageContents(bool value) {
    publish(showPackageContents_, value, &WorkspaceViewModel::showPackageContentsChanged);
    if (isBootstrapping_) return;
    storePreference("showPackageContents", value);
    onMetricOrPackageSettingsChanged();
}

void WorkspaceViewModel::setShowFreeSpace(bool value) {
    publish(showFreeSpace_, value, &WorkspaceViewModel::showFreeSpaceChanged);
    if (isBootstrapping_) return;
    storePreference("showFreeSpace", value);
    // The free-space tile of the charts depends on it.
    setArenaRevision(arenaRevision_ + 1);
}

void WorkspaceViewModel::setShowOtherSpace(bool value) {
    publish(showOtherSpace_, value, &WorkspaceViewModel::showOtherSpaceChanged);
    if (isBootstrapping_) return;
    storePreference("showOtherSpace", value);
    setArenaRevision(arenaRevision_ + 1);
}

void WorkspaceViewModel::setSplitVertically(bool value) {
    publish(splitVertically_, value, &WorkspaceViewModel::splitVerticallyChanged);
    storePreference("splitVertically", value);
}

void WorkspaceViewModel::setUseCompactFont(bool value) {
    publish(useCompactFont_, value, &WorkspaceViewModel::useCompactFontChanged);
    storePreference("useCompactFont", value);
}

void WorkspaceViewModel::setAnimatedZoom(bool value) {
    publish(animatedZoom_, value, &WorkspaceViewModel::animatedZoomChanged);
    storePreference("animatedZoom", value);
}

void WorkspaceViewModel::setVisualizationMode(VisualizationMode value) {
    publish(visualizationMode_, value, &WorkspaceViewModel::visualizationModeChanged);
    storePreference("visualizationMode", title(value));
}

void WorkspaceViewModel::setTreemapTilingStyle(TreemapTilingStyle value) {
    publish(treemapTilingStyle_, value, &WorkspaceViewModel::treemapTilingStyleChanged);
    storePreference("treemapTilingStyle", title(value));
}

void WorkspaceViewModel::setScheduledInterval(ScheduledScanInterval value) {
    publish(scheduledInterval_, value, &WorkspaceViewModel::scheduledIntervalChanged);
    if (isBootstrapping_) return;
    storePreference("scheduledInterval", title(value));
    configureScheduledTimer();
}

void WorkspaceViewModel::setMenuBarLabelMode(MenuBarLabelMode value) {
    publish(menuBarLabelMode_, value, &WorkspaceViewModel::menuBarLabelModeChanged);
    storePreference("menuBarLabelMode", std::string(toString(value)));
    emit menuBarStatusNeedsUpdate();
}

void WorkspaceViewModel::setShowMenuBarExtra(bool value) {
    publish(showMenuBarExtra_, value, &WorkspaceViewModel::showMenuBarExtraChanged);
    // The item cannot go while the Dock icon is hidden: the assignment is
    // undone, and the undoing assignment stores and posts.
    if (hideDockIconWhenWindowClosed_ && !value) {
        setShowMenuBarExtra(true);
        return;
    }
    storePreference("showMenuBarExtra", value);
    emit menuBarStatusNeedsUpdate();
}

void WorkspaceViewModel::setHideDockIconWhenWindowClosed(bool value) {
    publish(hideDockIconWhenWindowClosed_, value, &WorkspaceViewModel::hideDockIconWhenWindowClosedChanged);
    if (value && !showMenuBarExtra_) {
        setShowMenuBarExtra(true);
        // Written at once, even while loading, so the file never holds a
        // hidden Dock icon without the menu-bar item.
        services_.preferences->setValue(preferenceKey("showMenuBarExtra"), true);
    }
    storePreference("hideDockIconWhenWindowClosed", value);
    emit menuBarStatusNeedsUpdate();
}

} // namespace orvanta
