/*
 * Settles whether a widget may act as the main window through a chain of tests that can only rule
 * it out: null, not a window, not a QMainWindow, an auxiliary window type, and last the settings
 * test on its names. The list search stops at the first survivor, so the caller's order decides
 * between several candidates.
 */
#include "Visualisation/MainWindowRule.h"

#include <QMainWindow>
#include <QWidget>

namespace orvanta::ui {

bool isSettingsOrPreferencesWindow(const QString& identifier, const QString& title, const QString& className) {
    const auto containsWord = [](const QString& text) {
        return text.contains(QStringLiteral("settings"), Qt::CaseInsensitive) ||
               text.contains(QStringLiteral("preferences"), Qt::CaseInsensitive);
    };
    if (containsWord(identifier)) return true;
    const QString trimmed = title.trimmed();
    // The title is compared whole and case-sensitively, so a window titled "Project settings" is
    // not ruled out by it.
    if (trimmed == QStringLiteral("Settings") || trimmed == QStringLiteral("Preferences")) return true;
    return containsWord(className);
}

bool isSettingsOrPreferencesWindow(const QWidget* window) {
    return window && isSettingsOrPreferencesWindow(window->objectName(), window->windowTitle(),
                                                   QString::fromLatin1(window->metaObject()->className()));
}

bool isEligibleMainWindow(const QWidget* window) {
    if (!window || !window->isWindow() || !qobject_cast<const QMainWindow*>(window)) return false;
    const Qt::WindowType type = window->windowType();
    if (type == Qt::Dialog || type == Qt::Sheet || type == Qt::Popup || type == Qt::Tool || type == Qt::ToolTip ||
        type == Qt::SplashScreen || type == Qt::Drawer)
        return false;
    return !isSettingsOrPreferencesWindow(window);
}

QMainWindow* firstEligibleMainWindow(const QWidgetList& windows) {
    for (QWidget* window : windows) {
        // The eligibility test has already proved the type with qobject_cast.
        if (isEligibleMainWindow(window)) return static_cast<QMainWindow*>(window);
    }
    return nullptr;
}

} // namespace orvanta::ui
