#pragma once
// Helpers of the file manager's window suites: the main window opened on the
// "Dual-Pane Manager" section over a home the test fills, and ways to find,
// click and wait for a pane's rows.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPlainTextEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <string>

#include "../ShellWindow/WindowTestSupport.h"
#include "Explorer/ExplorerPaneModel.h"
#include "Explorer/Window/DualPaneExplorerView.h"
#include "Explorer/Window/ExplorerPaneColumnView.h"
#include "Explorer/Window/PaneListModel.h"
#include "Shell/Window/StandardViews.h"

namespace orvanta::test {

inline void writeText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

/// The row showing `name`, or an invalid index.
inline QModelIndex rowNamed(ui::ExplorerPaneColumnView* column, const QString& name) {
    auto* model = column->listModel();
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->index(row).data(Qt::DisplayRole).toString() == name) return model->index(row);
    }
    return {};
}

/// Clicks the row (with `modifiers`, e.g. Ctrl to add it to the selection).
inline void clickRow(ui::ExplorerPaneColumnView* column, const QString& name, Qt::KeyboardModifiers modifiers = {}) {
    const QModelIndex index = rowNamed(column, name);
    ASSERT_TRUE(index.isValid()) << name.toStdString();
    QListView* list = column->listView();
    list->scrollTo(index);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, list->visualRect(index).center());
}

inline void doubleClickRow(ui::ExplorerPaneColumnView* column, const QString& name) {
    const QModelIndex index = rowNamed(column, name);
    ASSERT_TRUE(index.isValid()) << name.toStdString();
    QListView* list = column->listView();
    const QPoint point = list->visualRect(index).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, point);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, point);
}

inline QString labelText(QWidget* root, const char* objectName) {
    auto* label = root->findChild<QLabel*>(QString::fromLatin1(objectName));
    return label ? label->text() : QStringLiteral("(no label)");
}

/// The "Dual-Pane Manager" section's view once `window` shows it and both
/// panes are listed; nullptr when it does not come.
inline ui::DualPaneExplorerView* shownDualPane(ui::MainWorkspaceView* window) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    auto* view = window->findChild<ui::DualPaneExplorerView*>();
    if (!view) return nullptr;
    if (!waitUntil([&] { return !view->leftPane().isLoading() && !view->rightPane().isLoading(); })) return nullptr;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return view;
}

/// The main window on the "Dual-Pane Manager" section, opened from the welcome dashboard.
class DualPaneWindowTest : public WindowTest {
protected:
    void SetUp() override {
        ui::registerStandardViews();
        home = env.home.home();
        std::filesystem::create_directories(home + "/Downloads");
        WindowTest::SetUp();
    }

    /// Opens the section and waits until both panes are listed.
    ui::DualPaneExplorerView* openDualPane() {
        auto* open = buttonTitled<QPushButton>(window.get(), QStringLiteral("Open Dual-Pane Explorer"));
        if (!open) return nullptr;
        QTest::mouseClick(open, Qt::LeftButton);
        view = shownDualPane(window.get());
        return view;
    }

    /// Waits until both panes' listings landed.
    bool panesSettled() {
        return waitUntil([&] { return !view->leftPane().isLoading() && !view->rightPane().isLoading(); });
    }

    QPushButton* toolbarButton(const QString& title) { return buttonTitled<QPushButton>(view, title); }

    std::string home;
    QPointer<ui::DualPaneExplorerView> view;
};

} // namespace orvanta::test
