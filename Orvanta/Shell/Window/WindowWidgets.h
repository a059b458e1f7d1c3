#pragma once
// Small widgets the main window's pieces share: a divider line (from the
// shared widgets), a spinning activity indicator, a banner row and a push
// button in the prominent (accent-filled) style.
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include "Visualisation/Divider.h"
#include "Visualisation/ElidedLabel.h"
#include "Visualisation/WindowStyle.h"

class QHBoxLayout;

namespace orvanta::ui {

/// A button at the small control size.
QPushButton* smallButton(const QString& title, QWidget* parent);
/// Fills the button with the accent colour (its text in the highlighted-text colour).
void makeProminent(QPushButton* button);

/// An indeterminate spinner at the small control size.
class BusyIndicator final : public QWidget {
    Q_OBJECT
public:
    explicit BusyIndicator(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {16, 16}; }
    bool isSpinning() const { return timer_.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer timer_;
    int step_ = 0;
};

/// A banner: a leading symbol, up to two lines of text, buttons at the
/// trailing edge, on a tinted, rounded card that is laid over the window's
/// content (it never pushes the content aside).
class BannerRow final : public QWidget {
    Q_OBJECT
public:
    BannerRow(const QString& symbolName, Tint symbolTint, Tint background, double backgroundOpacity,
              QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return text_->text(); }
    QLabel* textLabel() const { return text_; }
    /// Adds a small button at the trailing edge.
    QPushButton* addButton(const QString& title);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Tint background_;
    double backgroundOpacity_;
    QLabel* text_;
    QHBoxLayout* row_;
};

} // namespace orvanta::ui
