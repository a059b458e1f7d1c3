#pragma once
// A delegate over a model whose scans, volumes, login item and notifications
// the test controls, in a temporary home; helpers to drive it.
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OrvantaApp/AppDelegate.h"
#include "OrvantaApp/AppMenus.h"
#include "Shell/Window/MainWorkspaceView.h"
#include "ShellTestSupport.h"

namespace orvanta::test {

/// The titles of a menu's items; a separator is "-".
inline QStringList menuTitles(const QMenu* menu) {
    QStringList titles;
    for (const QAction* action : menu->actions()) titles << (action->isSeparator() ? QStringLiteral("-") : ui::AppMenus::plainTitle(action));
    return titles;
}

class DelegateTest : public ::testing::Test {
protected:
    void TearDown() override {
        delegate.reset();
        QCoreApplication::sendPostedEvents();
    }

    /// Stores `value` under the preference `name` before the delegate reads the file.
    void storePreference(const std::string& name, const nlohmann::json& value) const {
        PreferencesStore(env.home.configHome() + "/KestruneDuvi/defaults.json")
            .setValue(WorkspaceViewModel::preferenceKey(name), value);
    }
    std::optional<bool> storedFlag(const std::string& name) const {
        return PreferencesStore(env.home.configHome() + "/KestruneDuvi/defaults.json")
            .boolValue(WorkspaceViewModel::preferenceKey(name));
    }

    /// Builds the delegate and runs the launch with `arguments` after the program's name.
    void launch(const QStringList& arguments = {}) {
        AppDelegate::Options options;
        options.arguments = QStringList{QStringLiteral("KestruneDova")} + arguments;
        options.services = env.services(scanner.function());
        options.services.chooseFolder = [this](const FolderChooserRequest&) -> std::optional<std::string> {
            chooserSawMainWindowShown.push_back(delegate->mainWorkspaceView()->isVisible());
            return std::nullopt;
        };
        if (mainBundle) options.services.mainBundle = mainBundle;
        // A test never opens the desktop's file manager.
        options.services.revealInFileManager = [](const std::vector<std::string>&) {};
        options.launchAtLoginManager = env.launchAtLogin;
        options.notificationDeliverer = env.deliverer;
        // Only this delegate's windows: other tests' leftovers never count.
        options.windowList = [this] {
            QWidgetList list;
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (window == delegate->mainWorkspaceView() || window == delegate->settingsWindow() ||
                    extraWindows.contains(window))
                    list << window;
            }
            return list;
        };
        delegate = std::make_unique<AppDelegate>(std::move(options));
        delegate->menus().saveSnapshot = [this](const std::string& note) { savedSnapshotNotes.push_back(note); };
        delegate->applicationWillFinishLaunching();
        delegate->applicationDidFinishLaunching();
        settle();
    }

    static void settle() {
        for (int turn = 0; turn < 3; ++turn) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }

    WorkspaceViewModel& vm() const { return delegate->vm(); }
    ui::MainWorkspaceView* mainView() const { return delegate->mainWorkspaceView(); }

    ModelEnvironment env;
    ScriptedScanner scanner;
    std::unique_ptr<AppDelegate> delegate;
    QWidgetList extraWindows;
    /// The running bundle the delegate sees (empty: the real lookup).
    MainBundleLookup mainBundle;
    std::vector<bool> chooserSawMainWindowShown;
    std::vector<std::string> savedSnapshotNotes;
};

} // namespace orvanta::test
