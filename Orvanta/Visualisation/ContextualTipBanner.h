#pragma once
// A dismissible tip strip: an icon, a bold title over a wrapping message, and
// a close button. The caller owns the dismissal: the button reports the click
// and the banner hides only once the caller says the tip is dismissed.
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "Visualisation/DuviAdaptiveColor.h"

class QLabel;
class QToolButton;

namespace orvanta::ui {

class ContextualTipBanner : public QWidget {
    Q_OBJECT

public:
    /// `tint` colours the icon, the background and the outline; without one it is blue.
    ContextualTipBanner(const QString& tipID, const QString& icon, const QString& title, const QString& message,
                        const std::optional<AdaptiveColor>& tint, bool isDismissed, std::function<void()> onDismiss,
                        QWidget* parent = nullptr);

    const QString& tipID() const { return tipID_; }
    /// Shows the banner, or hides it so that it takes no space in its layout.
    void setDismissed(bool isDismissed);
    bool isDismissed() const { return isDismissed_; }
    QToolButton* dismissButton() const { return dismissButton_; }
    /// The tint resolved for the current palette.
    QColor tintColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyColors();

    QString tipID_;
    QString icon_;
    AdaptiveColor tint_;
    bool isDismissed_ = false;
    std::function<void()> onDismiss_;
    QLabel* iconLabel_ = nullptr;
    QLabel* message_ = nullptr;
    QToolButton* dismissButton_ = nullptr;
};

} // namespace orvanta::ui
