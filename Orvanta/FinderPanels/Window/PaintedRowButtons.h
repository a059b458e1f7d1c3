#pragma once
// Push buttons that a list delegate paints in a row instead of owning
// widgets: laid out from the row's trailing edge, drawn as the style's
// button faces, and hit by the mouse and tool-tip events the delegate
// receives. `Button` has `title`, `rect`, `enabled` and `help`.
#include <QAbstractItemView>
#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolTip>

#include <vector>

#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

/// Gives each button its rectangle, the last one ending `inset` before the
/// row's right edge, each `padding` wider than its title and `gap` apart.
template <class Button>
void layOutTrailing(std::vector<Button>& buttons, const QRect& row, const QFont& font, int height, int padding, int gap,
                    int inset) {
    const QFontMetrics metrics(font);
    int right = row.right() - inset;
    const int top = row.top() + (row.height() - height) / 2;
    for (auto it = buttons.rbegin(); it != buttons.rend(); ++it) {
        const int width = metrics.horizontalAdvance(it->title) + padding;
        it->rect = QRect(right - width + 1, top, width, height);
        right -= width + gap;
    }
}

inline void paintButtonFace(QPainter* painter, QStyle* style, const QWidget* widget, const QRect& rect,
                            const QString& title, const QPalette& palette, const QFont& font, bool enabled) {
    QStyleOptionButton face;
    face.rect = rect;
    face.text = title;
    face.palette = palette;
    face.fontMetrics = QFontMetrics(font);
    face.state = QStyle::State_Raised | (enabled ? QStyle::State_Enabled : QStyle::State_None);
    style->drawControl(QStyle::CE_PushButton, &face, painter, widget);
}

/// For a mouse event on one of the buttons: calls `activate` with it on a
/// left release when it is enabled, and returns true (a press on a button
/// neither selects nor expands the row). False for any other event.
template <class Button, class Activate>
bool routeButtonMouse(QEvent* event, const std::vector<Button>& buttons, Activate activate) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick)
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint at = mouse->position().toPoint();
    for (const Button& button : buttons) {
        if (!button.rect.contains(at)) continue;
        if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton && button.enabled) activate(button);
        return true;
    }
    return false;
}

/// For a tool-tip event: shows the help of the button under the pointer, else
/// `areaHelp` over `area` (a mark painted in the row), else hides any tip.
/// The event is always handled.
template <class Button>
bool showRowToolTip(QHelpEvent* event, QAbstractItemView* view, const std::vector<Button>& buttons, const QRect& area,
                    const QString& areaHelp) {
    for (const Button& button : buttons) {
        if (button.rect.contains(event->pos()) && !button.help.isEmpty()) {
            QToolTip::showText(event->globalPos(), plainToolTip(button.help), view);
            return true;
        }
    }
    if (area.contains(event->pos())) {
        QToolTip::showText(event->globalPos(), plainToolTip(areaHelp), view);
        return true;
    }
    QToolTip::hideText();
    return true;
}

} // namespace orvanta::ui
