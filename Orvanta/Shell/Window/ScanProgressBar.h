#pragma once
// The scan progress row: an activity indicator (a still hourglass when
// motion is reduced), the counts so far, the folder being read, the number of
// folders refused for permission and a "Cancel" button.
#include <QWidget>

#include "ScanEngine/BulkDuviScanner.h"

class QLabel;
class QPushButton;

namespace orvanta::ui {

class BusyIndicator;
class ElidedLabel;

class ScanProgressBar final : public QWidget {
    Q_OBJECT
public:
    explicit ScanProgressBar(QWidget* parent = nullptr);

    void setProgress(const duvi::ScanProgress& progress);
    void setReduceMotion(bool reduceMotion);

    /// "Scanning 1,234 files • 56 folders • 1.23 MB (12.3s)"
    static QString summaryText(const duvi::ScanProgress& progress);

    QPushButton* cancelButton() const { return cancel_; }

signals:
    void cancelRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyColors();

    BusyIndicator* spinner_;
    QLabel* hourglass_;
    QLabel* summary_;
    ElidedLabel* path_;
    QLabel* restricted_;
    QPushButton* cancel_;
};

} // namespace orvanta::ui
