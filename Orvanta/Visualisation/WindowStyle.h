#pragma once
// Colours, fonts and text helpers shared by the application's views.
//
// Sizes in the layout are logical pixels (one point of the layout is one
// logical pixel). A tint names either a palette role or one of the shared
// accents, which have a light and a dark value.
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QString>

#include <cstdint>
#include <string>

#include "Visualisation/DuviAdaptiveColor.h"

namespace orvanta::ui {

enum class Tint { text, secondary, accent, danger, warning, info, positive, teal };

/// The tint's name, as kept in a widget's "symbolTint" property.
const char* tintName(Tint tint);
Tint tintFromName(const QString& name);

/// True when the palette draws light text on a dark window.
bool isDarkPalette(const QPalette& palette);
QColor tintColor(Tint tint, const QPalette& palette);
/// `color` with its alpha set to `opacity` (0...1).
QColor withOpacity(QColor color, double opacity);
/// CSS "rgba(...)" text of a colour, for style sheets.
QString cssColor(const QColor& color);

/// Text styles of the layout, each a pixel size and weight on the application font.
enum class TextStyle { largeTitle, title2, headline, subheadline, body, caption, caption2 };
QFont styleFont(TextStyle style);
/// The application font at `pixelSize` (rounded), optionally monospaced and with a weight.
QFont sizedFont(double pixelSize, bool monospaced = false, QFont::Weight weight = QFont::Normal);

/// A label that shows its text exactly as given: never rich text, so a name
/// such as "<b>x</b>" reads as written.
QLabel* plainLabel(const QString& text = {}, QWidget* parent = nullptr);

/// A tooltip that shows `text` as written: tooltips would otherwise take
/// text that looks like markup as rich text.
QString plainToolTip(const QString& text);
/// Text from the engine (UTF-8; invalid bytes become replacement characters).
QString qText(const std::string& text);
/// A title for a menu item or button: "&" is doubled, so it shows as written
/// instead of marking a shortcut.
QString menuTitle(const QString& text);
/// A whole number with the grouping separators of the default locale.
QString groupedCount(std::int64_t value);
/// The engine's byte text ("1.23 MB").
QString byteText(std::int64_t bytes);
/// What the Trash's figure leaves out: the bytes of files in the Trash that
/// have a link outside it ("12 MB held by links outside the Trash not
/// counted: emptying the Trash does not free them.").
QString trashLinkedOutsideText(std::int64_t bytes);

} // namespace orvanta::ui
