#pragma once
// Accent colours with one value for light and one for dark palettes.
//
// Qt 6.4 has no colour-scheme query, so the appearance is read from the
// palette itself: dark when the window is darker than its text. Widgets
// resolve their colours when they paint and again on a palette change, so a
// theme switch needs no new widgets.
#include <QColor>
#include <QPalette>

namespace orvanta::ui {

enum class Appearance { light, dark, undecided };

/// The palette's appearance: dark when the window colour is darker than the window-text colour.
Appearance appearanceOf(const QPalette& palette);

/// One sRGB triple, components 0...1.
struct RGBTriple {
    double red = 0;
    double green = 0;
    double blue = 0;
};

/// A colour that resolves to its light or dark triple, always opaque.
class AdaptiveColor {
public:
    constexpr AdaptiveColor(RGBTriple light, RGBTriple dark) : light_(light), dark_(dark) {}

    /// The dark triple for a dark appearance, the light one otherwise (also when undecided).
    QColor resolved(Appearance appearance) const;
    QColor resolved(const QPalette& palette) const { return resolved(appearanceOf(palette)); }

    RGBTriple light() const { return light_; }
    RGBTriple dark() const { return dark_; }

private:
    RGBTriple light_;
    RGBTriple dark_;
};

/// The six accents of the application's views.
namespace DuviAdaptiveColor {
const AdaptiveColor& positive();
const AdaptiveColor& warning();
const AdaptiveColor& danger();
const AdaptiveColor& info();
const AdaptiveColor& teal();
const AdaptiveColor& purple();
} // namespace DuviAdaptiveColor

/// The platform's plain colours, for hint boxes, default tip tints and the
/// shares of capacity charts.
namespace SystemColor {
const AdaptiveColor& green();
const AdaptiveColor& blue();
const AdaptiveColor& red();
const AdaptiveColor& orange();
const AdaptiveColor& teal();
const AdaptiveColor& gray();
} // namespace SystemColor

} // namespace orvanta::ui
