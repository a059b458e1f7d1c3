#pragma once
// The "Snapshot Δ" tab: the saved baselines of the scanned folder on the left
// (save with a label, compare, delete) and the active growth diff on the
// right (three cards, the heatmap switch and the entries of one section).
//
// Both lists are list views over models with delegates, so a history of
// thousands of snapshots costs one painted row per visible line; the row
// buttons are drawn and hit-tested by the delegates. The panel keeps only the
// label field and the chosen section: everything else is redrawn from the
// model's published state, once per event-loop turn after a change.
#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QWidget>

#include <optional>
#include <vector>

#include "Audit/SnapshotDiffReport.h"
#include "Audit/SnapshotMetadata.h"
#include "Visualisation/WindowStyle.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QSplitter;
class QStackedWidget;

namespace orvanta {
class WorkspaceViewModel;
}

namespace orvanta::ui {

class ContentUnavailableView;

/// The history row's title: the note, or the creation time as an
/// abbreviated date with a short time when the note is empty.
QString snapshotTitle(const duvi::SnapshotMetadata& snapshot, const QLocale& locale);
/// "<numeric date, short time> • <size> • <grouped count> files" ("1 file" for
/// one); with `withTime` false the date stands alone, for a row too narrow for
/// the time.
QString snapshotDetail(const duvi::SnapshotMetadata& snapshot, const QLocale& locale, bool withTime = true);
/// "Prev <a> → Now <b> • +<n> files" (the count grouped, "+" unless negative, "file" for one more or one fewer).
QString diffEntryDetail(const duvi::GrowthDeltaEntry& entry);
/// "%+.1f%% • <|velocity| whole bytes>/d", in the C locale.
QString diffEntryRate(const duvi::GrowthDeltaEntry& entry);

/// The baselines in the model's order.
class SnapshotHistoryModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        DetailRole = Qt::UserRole + 1,
        /// The detail line without the time of day.
        DateOnlyDetailRole,
        CompareButtonNameRole,
        DeleteButtonNameRole
    };
    using QAbstractListModel::QAbstractListModel;
    /// Resets only when the list changed.
    void update(const std::vector<duvi::SnapshotMetadata>& snapshots);
    const std::vector<duvi::SnapshotMetadata>& snapshots() const { return snapshots_; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<duvi::SnapshotMetadata> snapshots_;
};

/// Draws a baseline (title over detail) with its "Compare" and trash buttons,
/// and answers them. A detail line too wide for the row drops the time of day,
/// then gives way at its start, so the size and file count stay readable.
class SnapshotHistoryDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static constexpr int rowHeight = 40;
    static QRect deleteButtonRect(const QRect& rowRect);
    static QRect compareButtonRect(const QRect& rowRect);
    static QFont detailFont();
    /// The row's detail line as it fits `width` pixels in the detail font:
    /// whole, else without the time of day, else without the date, else cut
    /// at its start; the file count always ends it.
    static QString fittedDetail(const QModelIndex& index, int width);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

signals:
    void compareRequested(int row);
    void deleteRequested(int row);
};

/// The entries of one section of the report, in the report's order.
class DiffEntriesModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        DetailRole = Qt::UserRole + 1,
        DeltaRole,
        /// The tint name of the delta: red for growth and for no change, green for a decrease.
        DeltaTintRole,
        RateRole,
        HasNodeRole,
        InspectButtonNameRole,
    };
    using QAbstractListModel::QAbstractListModel;
    void update(const std::vector<duvi::GrowthDeltaEntry>& entries);
    const std::vector<duvi::GrowthDeltaEntry>& entries() const { return entries_; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<duvi::GrowthDeltaEntry> entries_;
};

/// Draws an entry (path over detail, delta over rate) with "Inspect" when
/// the entry has a node in the tree, and answers it.
class DiffEntryDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static constexpr int rowHeight = 44;
    static QRect inspectButtonRect(const QRect& rowRect);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

signals:
    void inspectRequested(int row);
};

class SnapshotDiffPanel final : public QWidget {
    Q_OBJECT
public:
    /// The report's three lists, in picker order.
    enum class DiffSection { growingDirs, growingFiles, shrunk };

    explicit SnapshotDiffPanel(WorkspaceViewModel& vm, QWidget* parent = nullptr);

    /// Reads the model again now (normally once per event-loop turn after a change).
    void refresh();

    // The parts, for tests.
    QSplitter* splitter() const { return splitter_; }
    QLineEdit* noteField() const { return noteField_; }
    QPushButton* saveButton() const { return saveButton_; }
    QListView* historyView() const { return historyView_; }
    SnapshotHistoryModel* historyModel() const { return historyModel_; }
    QWidget* historyEmptyState() const { return historyEmpty_; }
    /// The right pane's state: the prompt to select a snapshot, or the report.
    QWidget* currentReportState() const;
    QWidget* reportPrompt() const { return reportPrompt_; }
    QWidget* reportView() const { return report_; }
    QPushButton* heatmapButton() const { return heatmapButton_; }
    QPushButton* sectionButton(DiffSection section) const;
    QListView* entriesView() const { return entriesView_; }
    /// What stands in for the entries when the shown section has none: what
    /// was compared, and that it holds no change of that kind.
    ContentUnavailableView* entriesEmptyState() const { return entriesEmpty_; }
    DiffEntriesModel* entriesModel() const { return entriesModel_; }
    DiffSection diffSection() const { return diffSection_; }
    /// The value label and tint of the card with this title ("Net Δ Growth", ...).
    QLabel* cardValue(const QString& title) const;
    std::optional<Tint> cardTint(const QString& title) const;

private:
    struct Card {
        QString title;
        QWidget* frame = nullptr;
        QLabel* value = nullptr;
        Tint tint = Tint::info;
    };
    void scheduleRefresh();
    void setCard(Card& card, const QString& value, Tint tint);
    void showSection(DiffSection section);

    WorkspaceViewModel& vm_;
    DiffSection diffSection_ = DiffSection::growingDirs;
    bool refreshPending_ = false;
    std::optional<duvi::SnapshotDiffReport> shownReport_;

    QSplitter* splitter_;
    QLineEdit* noteField_;
    QPushButton* saveButton_;
    QStackedWidget* historyStates_;
    QWidget* historyEmpty_;
    QListView* historyView_;
    SnapshotHistoryModel* historyModel_;
    QStackedWidget* reportStates_;
    QWidget* reportPrompt_;
    QWidget* report_;
    std::vector<Card> cards_;
    QPushButton* heatmapButton_;
    QButtonGroup* sections_;
    QStackedWidget* entriesStates_;
    QListView* entriesView_;
    ContentUnavailableView* entriesEmpty_;
    DiffEntriesModel* entriesModel_;
};

} // namespace orvanta::ui
