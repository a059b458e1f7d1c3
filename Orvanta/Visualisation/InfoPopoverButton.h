#pragma once
// A small "info" button placed beside a heading or a figure: a click opens a
// popover with a title, a plain-language explanation and, when given, a hint
// at the safe way to act on it.
#include <QFrame>
#include <QPointer>
#include <QString>
#include <QToolButton>

#include <optional>

#include "Visualisation/DuviAdaptiveColor.h"


namespace orvanta::ui {

class InfoPopoverButton : public QToolButton {
    Q_OBJECT

public:
    /// `accent` colours the icon while the popover is closed; without one the
    /// palette's secondary text colour does.
    InfoPopoverButton(const QString& title, const QString& explanation,
                      const std::optional<QString>& safeActionHint = std::nullopt,
                      const std::optional<AdaptiveColor>& accent = std::nullopt, QWidget* parent = nullptr);

    /// Whether the popover is open.
    bool isPresented() const { return popover_ != nullptr && popover_->isVisible(); }
    /// The open popover, or null.
    QFrame* popover() const { return isPresented() ? popover_.data() : nullptr; }
    /// The icon's colour now: the application's accent while open, `accent` otherwise.
    QColor iconColor() const;

    static constexpr int popoverWidth = 310;

protected:
    void changeEvent(QEvent* event) override;

private:
    void togglePopover();
    void openPopover();
    void updateIcon();
    QFrame* buildPopover();

    QString title_;
    QString explanation_;
    QString safeActionHint_;
    std::optional<AdaptiveColor> accent_;
    QPointer<QFrame> popover_;
};

} // namespace orvanta::ui
