/*
 * Chooses between a light and a dark colour triple by comparing the lightness of a palette's
 * window and text colours. appearanceOf() gives the verdict and AdaptiveColor::resolved() turns it
 * into a QColor. The named colour functions return references to constants shared by all callers.
 */
#include "Visualisation/DuviAdaptiveColor.h"

namespace orvanta::ui {

Appearance appearanceOf(const QPalette& palette) {
    const QColor window = palette.color(QPalette::Window);
    const QColor text = palette.color(QPalette::WindowText);
    // An invalid colour has no meaningful lightness to compare; resolved() then falls back to the
    // light triple.
    if (!window.isValid() || !text.isValid()) return Appearance::undecided;
    // White text (1.0) on a window of lightness 0.13 gives dark. Equal values give light, because
    // the comparison is strict.
    return window.lightnessF() < text.lightnessF() ? Appearance::dark : Appearance::light;
}

QColor AdaptiveColor::resolved(Appearance appearance) const {
    const RGBTriple& triple = appearance == Appearance::dark ? dark_ : light_;
    return QColor::fromRgbF(static_cast<float>(triple.red), static_cast<float>(triple.green),
                            static_cast<float>(triple.blue), 1.0f);
}

// Each colour is made once, on first use; function-local statics make that
// thread-safe.
namespace DuviAdaptiveColor {

// The first triple is for light palettes, the second for dark ones. In the six accents here the
// dark triple is higher in each component, as with 0.43 and 0.85 for this green.
const AdaptiveColor& positive() {
    static const AdaptiveColor color{{0.08, 0.43, 0.20}, {0.36, 0.85, 0.48}};
    return color;
}
const AdaptiveColor& warning() {
    static const AdaptiveColor color{{0.55, 0.30, 0.02}, {0.98, 0.72, 0.32}};
    return color;
}
const AdaptiveColor& danger() {
    static const AdaptiveColor color{{0.68, 0.14, 0.14}, {0.98, 0.50, 0.48}};
    return color;
}
const AdaptiveColor& info() {
    static const AdaptiveColor color{{0.06, 0.36, 0.68}, {0.44, 0.76, 1.00}};
    return color;
}
const AdaptiveColor& teal() {
    static const AdaptiveColor color{{0.05, 0.40, 0.46}, {0.36, 0.82, 0.86}};
    return color;
}
const AdaptiveColor& purple() {
    static const AdaptiveColor color{{0.42, 0.18, 0.64}, {0.78, 0.60, 0.98}};
    return color;
}

} // namespace DuviAdaptiveColor

namespace SystemColor {

const AdaptiveColor& green() {
    static const AdaptiveColor color{{0.204, 0.780, 0.349}, {0.188, 0.820, 0.345}};
    return color;
}
const AdaptiveColor& blue() {
    static const AdaptiveColor color{{0.0, 0.478, 1.0}, {0.039, 0.518, 1.0}};
    return color;
}
const AdaptiveColor& red() {
    static const AdaptiveColor color{{1.0, 0.231, 0.188}, {1.0, 0.271, 0.227}};
    return color;
}
const AdaptiveColor& orange() {
    static const AdaptiveColor color{{1.0, 0.584, 0.0}, {1.0, 0.624, 0.039}};
    return color;
}
const AdaptiveColor& teal() {
    static const AdaptiveColor color{{0.188, 0.690, 0.780}, {0.251, 0.784, 0.878}};
    return color;
}

const AdaptiveColor& gray() {
    // Both triples are equal, so this colour does not change with the palette.
    static const AdaptiveColor color{{0.557, 0.557, 0.576}, {0.557, 0.557, 0.576}};
    return color;
}

} // namespace SystemColor

} // namespace orvanta::ui
