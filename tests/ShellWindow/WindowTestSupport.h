#pragma once
// A main window over a model whose scans and volumes the test controls, shown
// on the (virtual) display; helpers to find its controls by their text.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CleanupViews/OperationLedgerPanel.h"
#include "ShellTestSupport.h"
#include "Shell/Window/MainWorkspaceView.h"

namespace orvanta::test {

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        model = env.makeModel(scanner.function());
        window = std::make_unique<ui::MainWorkspaceView>(*model);
        window->actions().revealHandler = [this](const std::string& path) { revealed.push_back(path); };
        window->resize(1280, 820);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override {
        window.reset();
        model.reset();
    }

    /// Lets the window apply the model's pending changes.
    static void settle() {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    ModelEnvironment env;
    ScriptedScanner scanner;
    std::unique_ptr<WorkspaceViewModel> model;
    std::unique_ptr<ui::MainWorkspaceView> window;
    std::vector<std::string> revealed;
};

/// The real main window over a model that scans a fixture folder in the
/// test's home when it starts, as the application does with
/// ORV_INITIAL_SCAN_PATH. The test writes the fixture first, then starts.
class ScannedWindowTest : public ::testing::Test {
protected:
    void TearDown() override {
        window.reset();
        model.reset();
    }
    /// `adjust` may replace services (choosers, panels, shares) first; `scanPath`
    /// replaces the fixture folder as the folder scanned at start.
    void startWindow(const std::function<void(WorkspaceServices&)>& adjust = {},
                     const std::optional<std::string>& scanPath = std::nullopt) {
        env.environment["ORV_INITIAL_SCAN_PATH"] = scanPath.value_or(fixtureRoot());
        WorkspaceServices services = env.services();
        if (adjust) adjust(services);
        model = env.makeModel(std::move(services));
        window = std::make_unique<ui::MainWorkspaceView>(*model);
        window->resize(1280, 820);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(waitUntil([&] { return model->arena() && !model->isScanning(); }));
    }
    std::string fixtureRoot() const { return env.home.root().path() + "/fixture"; }
    /// Shows the operation ledger's tab and returns its panel once visible.
    ui::OperationLedgerPanel* showLedgerTab() {
        model->setActiveSection(WorkspaceSection::leaks);
        model->setSelectedLeakTab(LeakTab::operationLedger);
        // The dashboard makes the tab's panel on its next refresh.
        ui::OperationLedgerPanel* panel = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            panel = window->findChild<ui::OperationLedgerPanel*>();
            return panel && panel->isVisible();
        }));
        return panel;
    }

    ModelEnvironment env;
    std::unique_ptr<WorkspaceViewModel> model;
    std::unique_ptr<ui::MainWorkspaceView> window;
};

/// The visible button of that text below `root` (nullptr when there is none).
template <class Button = QAbstractButton>
Button* buttonTitled(QWidget* root, const QString& text) {
    for (Button* button : root->findChildren<Button*>()) {
        if (button->text() == text && button->isVisibleTo(root)) return button;
    }
    return nullptr;
}

/// The texts of the labels below `root` that are shown, in creation order.
inline QStringList visibleLabelTexts(const QWidget* root) {
    QStringList texts;
    for (const QLabel* label : root->findChildren<QLabel*>()) {
        if (label->isVisibleTo(root) && !label->text().isEmpty()) texts << label->text();
    }
    return texts;
}

/// The titles of a menu's items; a separator is "-".
inline QStringList menuTitles(const QMenu* menu) {
    QStringList titles;
    for (const QAction* action : menu->actions()) titles << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return titles;
}

inline QAction* menuItem(const QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions()) {
        if (action->text() == text) return action;
    }
    return nullptr;
}

} // namespace orvanta::test
