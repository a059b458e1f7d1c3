#pragma once
// A main window over a model whose scans and volumes the test controls, shown
// on the (virtual) display; helpers to find its controls by their text.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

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

/// The visible button of that text below `root` (nullptr when there is none).
template <class Button = QAbstractButton>
Button* buttonTitled(QWidget* root, const QString& text) {
    for (Button* button : root->findChildren<Button*>()) {
        if (button->text() == text && button->isVisibleTo(root)) return button;
    }
    return nullptr;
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
