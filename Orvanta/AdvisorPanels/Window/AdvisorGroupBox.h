#pragma once
// The group boxes of the AI & Hygiene panel's right pane: a title row above a
// shaded body whose rows are widgets, rebuilt when their list changes.
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "Diagnostics/Window/PanelLabels.h"

namespace orvanta::ui {

/// Lays out `box` as `heading` over a shaded body; returns the body's content column.
inline QVBoxLayout* groupWithHeading(QWidget* box, QHBoxLayout* heading) {
    auto* outer = new QVBoxLayout(box);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(5);
    outer->addLayout(heading);
    QFrame* body = shadedBoxBody(box);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(8);
    outer->addWidget(body);
    return column;
}

/// Deletes every row of `rows` at once (never call it from a row's own signal).
inline void clearRows(QVBoxLayout* rows) {
    while (QLayoutItem* item = rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

/// A wrapped caption in the secondary style with 4 points above and below.
inline QLabel* captionText(const QString& text, QWidget* parent) {
    QLabel* label = secondaryLabel(text, styleFont(TextStyle::caption), parent);
    label->setWordWrap(true);
    label->setContentsMargins(0, 4, 0, 4);
    return label;
}

} // namespace orvanta::ui
