#pragma once
// What the analyzer shows while no tree is loaded and no scan runs: the
// header, the last scan error, one card per mounted volume and four quick
// actions, which share one row while it is wide enough and form two rows of
// two otherwise.
#include <QFrame>
#include <QWidget>

#include <vector>

#include "ScanEngine/VolumeInfo.h"
#include "Visualisation/WindowStyle.h"

class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;

namespace orvanta {
class WorkspaceViewModel;
}

namespace orvanta::ui {

class WindowActions;

/// One volume: its name, path and format, a capacity bar, used and free
/// bytes, purgeable bytes and snapshots when there are any, and its scan buttons.
class VolumeCard final : public QFrame {
    Q_OBJECT
public:
    VolumeCard(WindowActions& actions, QWidget* parent = nullptr);
    void setVolume(const duvi::VolumeInfo& volume);
    const duvi::VolumeInfo& volume() const { return volume_; }

    /// The bar's value (0...1) and tint for a volume.
    static double usedFraction(const duvi::VolumeInfo& volume);
    static Tint barTint(const duvi::VolumeInfo& volume);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyColors();

    WindowActions& actions_;
    duvi::VolumeInfo volume_;
    QLabel* symbol_;
    QLabel* name_;
    QLabel* badge_;
    QLabel* location_;
    QProgressBar* bar_;
    QLabel* used_;
    QLabel* free_;
    QLabel* purgeable_;
    QLabel* snapshots_;
    QPushButton* scanVolume_;
    QPushButton* scanHome_;
};

/// The four quick actions: one row when it fits, else two rows of two.
class QuickActionsRow final : public QWidget {
    Q_OBJECT
public:
    QuickActionsRow(WindowActions& actions, QWidget* parent = nullptr);
    /// Rows in use: 1 or 2.
    int rowCount() const { return rows_; }
    const std::vector<QPushButton*>& buttons() const { return buttons_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange(int rows);
    int oneRowWidth() const;

    std::vector<QPushButton*> buttons_;
    QGridLayout* grid_;
    int rows_ = 0;
};

/// The volume cards in as many columns of at least 290 pixels as fit.
class VolumeGrid final : public QWidget {
    Q_OBJECT
public:
    VolumeGrid(WindowActions& actions, QWidget* parent = nullptr);
    void setVolumes(const std::vector<duvi::VolumeInfo>& volumes);
    const std::vector<VolumeCard*>& cards() const { return cards_; }
    int columnCount() const { return columns_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange(int columns);

    WindowActions& actions_;
    std::vector<VolumeCard*> cards_;
    QGridLayout* grid_;
    int columns_ = 0;
};

class WelcomeDashboard final : public QWidget {
    Q_OBJECT
public:
    WelcomeDashboard(WindowActions& actions, QWidget* parent = nullptr);
    /// Shows the model's scan error and volumes.
    void refresh(const WorkspaceViewModel& vm);
    VolumeGrid* volumeGrid() const { return grid_; }
    QuickActionsRow* quickActions() const { return quickActions_; }
    QLabel* errorLabel() const { return errorText_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColors();

    QLabel* icon_;
    QLabel* subtitle_;
    QWidget* error_;
    QLabel* errorText_;
    VolumeGrid* grid_;
    QuickActionsRow* quickActions_;
};

} // namespace orvanta::ui
