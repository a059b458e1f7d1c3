// The desktop application's entry: one workspace model over the engine's own
// services and one main window over it.
#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QIcon>
#include <QPointer>
#include <QScreen>

#include <memory>

#include "Shell/Window/MainWorkspaceView.h"
#include "Shell/Window/StandardViews.h"
#include "Visualisation/Symbols.h"
#include "Shell/WorkspaceViewModel.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrune Dova"));
    QApplication::setApplicationDisplayName(QStringLiteral("Kestrune Dova"));
    QApplication::setOrganizationName(QStringLiteral("Kestrune"));
    QApplication::setApplicationVersion(QStringLiteral(DUVI_APP_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.kestrune.duvi"));
    QApplication::setWindowIcon(orvanta::ui::applicationIcon());

    // The folder chooser belongs to the window it is shown over.
    QPointer<QWidget> chooserParent;
    orvanta::WorkspaceServices services;
    services.chooseFolder = [&chooserParent](const orvanta::FolderChooserRequest& request) -> std::optional<std::string> {
        QFileDialog dialog(chooserParent, QString::fromStdString(request.message));
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        dialog.setOption(QFileDialog::ReadOnly, true);
        dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(request.prompt));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        return dialog.selectedFiles().front().toStdString();
    };

    // User notifications are not delivered yet: alerts are dropped.
    orvanta::WorkspaceViewModel model(nullptr, nullptr, nullptr, services);
    orvanta::ui::registerStandardViews();
    orvanta::ui::MainWorkspaceView window(model);
    chooserParent = &window;
    QObject::connect(&application, &QGuiApplication::applicationStateChanged, &model, [&model](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) model.applicationBecameActive();
    });
    // A comfortable first size, within the screen but never below the window's minimum.
    QSize size(1280, 820);
    if (const QScreen* screen = window.screen()) size = size.boundedTo(screen->availableSize());
    window.resize(size.expandedTo(window.minimumSize()));
    window.show();
    return application.exec();
}
