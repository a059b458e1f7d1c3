#pragma once
// The bar above the explorer views: the three explorer modes, the search
// field, the grouping and sort pickers with the direction button, the match
// count and the quick-filter chips. Every control reads and writes the
// workspace model's published values; the bar keeps nothing of its own.
#include <QWidget>

#include <utility>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;

namespace orvanta {
class WorkspaceViewModel;
}

namespace orvanta::ui {

/// One chip: its label and the query term it adds or removes.
struct FilterChip {
    QString label;
    QString token;
};

class ExplorerFilterBar final : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* searchPlaceholder = "Search name, ext:mp4, size:>100MB, /regex/...";

    ExplorerFilterBar(WorkspaceViewModel& vm, std::vector<FilterChip> chips, QWidget* parent = nullptr);

    /// Adds the chip's token to the query or removes it.
    void toggleToken(const QString& token);

    QLineEdit* searchField() const { return search_; }
    QToolButton* clearButton() const { return clear_; }
    QComboBox* groupPicker() const { return group_; }
    QComboBox* sortPicker() const { return sort_; }
    QToolButton* directionButton() const { return direction_; }
    QLabel* matchCount() const { return count_; }
    /// The mode buttons, in mode order.
    const std::vector<QToolButton*>& modeButtons() const { return modeButtons_; }
    /// The chips' buttons, in chip order.
    const std::vector<QToolButton*>& chipButtons() const { return chipButtons_; }

protected:
    /// Escape in the search field clears it.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();

    WorkspaceViewModel& vm_;
    std::vector<FilterChip> chips_;
    std::vector<QToolButton*> modeButtons_;
    std::vector<QToolButton*> chipButtons_;
    QLineEdit* search_ = nullptr;
    QToolButton* clear_ = nullptr;
    QComboBox* group_ = nullptr;
    QComboBox* sort_ = nullptr;
    QToolButton* direction_ = nullptr;
    QLabel* count_ = nullptr;
    std::uint64_t seenFocusTick_ = 0;
    bool refreshQueued_ = false;
    bool refreshing_ = false;
};

} // namespace orvanta::ui
