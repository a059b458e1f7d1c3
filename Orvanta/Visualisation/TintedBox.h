#pragma once
// A plain container drawn as a rounded rectangle of one tint at a given
// opacity, for notes and banners that sit on the window's background.
#include <QWidget>

#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

class TintedBox : public QWidget {
    Q_OBJECT
public:
    TintedBox(Tint tint, double opacity, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Tint tint_;
    double opacity_;
};

} // namespace orvanta::ui
