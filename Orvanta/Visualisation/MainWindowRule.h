#pragma once
// Which top-level window is the application's main window: the application
// delegate and the tray popover both bring it forward and must agree on it.
#include <QString>
#include <QWidgetList>

class QMainWindow;
class QWidget;

namespace orvanta::ui {

/// True when the identifier (object name) or class name mentions settings or
/// preferences, or the trimmed title is exactly "Settings" or "Preferences".
bool isSettingsOrPreferencesWindow(const QString& identifier, const QString& title, const QString& className);
bool isSettingsOrPreferencesWindow(const QWidget* window);
/// A top-level QMainWindow that is no dialog, popup or tool window and not the Settings window.
bool isEligibleMainWindow(const QWidget* window);
/// The first of `windows` that is an eligible main window, or null.
QMainWindow* firstEligibleMainWindow(const QWidgetList& windows);

} // namespace orvanta::ui
