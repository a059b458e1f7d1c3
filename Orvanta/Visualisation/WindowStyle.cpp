/*
 * Turns tints, text styles, byte counts and plain strings into the colours, fonts, labels and
 * display text that Qt widgets take. Tint colours are worked out from the palette passed in on
 * each call and are not stored here, so a caller that keeps a colour must ask again when the
 * palette changes. The label, tooltip and menu helpers prepare text so that it shows literally,
 * whatever markup or ampersands it holds.
 */
#include "Visualisation/WindowStyle.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLocale>

#include <algorithm>
#include <array>

#include "Platform/ByteFormat.h"

namespace orvanta::ui {

namespace {

struct TintEntry {
    Tint tint;
    const char* name;
};

// The entry lookup relies on finding a row for the Tint it is given, so a new one must be added
// here as well as in tintColor's switch.
constexpr std::array<TintEntry, 8> tintTable{{
    {Tint::text, "text"},
    {Tint::secondary, "secondary"},
    {Tint::accent, "accent"},
    {Tint::danger, "danger"},
    {Tint::warning, "warning"},
    {Tint::info, "info"},
    {Tint::positive, "positive"},
    {Tint::teal, "teal"},
}};

const TintEntry& entry(Tint tint) {
    return *std::find_if(tintTable.begin(), tintTable.end(), [tint](const TintEntry& e) { return e.tint == tint; });
}

} // namespace

const char* tintName(Tint tint) { return entry(tint).name; }

Tint tintFromName(const QString& name) {
    for (const TintEntry& e : tintTable) {
        if (name == QLatin1String(e.name)) return e.tint;
    }
    // Unknown names, and known ones in another letter case, end up as the text tint.
    return Tint::text;
}

bool isDarkPalette(const QPalette& palette) { return appearanceOf(palette) == Appearance::dark; }

QColor tintColor(Tint tint, const QPalette& palette) {
    // Text, secondary and accent come from the palette; the others are the
    // shared accents resolved for it.
    switch (tint) {
    case Tint::text: return palette.color(QPalette::WindowText);
    case Tint::secondary: return withOpacity(palette.color(QPalette::WindowText), 0.62);
    case Tint::accent: return palette.color(QPalette::Highlight);
    case Tint::danger: return DuviAdaptiveColor::danger().resolved(palette);
    case Tint::warning: return DuviAdaptiveColor::warning().resolved(palette);
    case Tint::info: return DuviAdaptiveColor::info().resolved(palette);
    case Tint::positive: return DuviAdaptiveColor::positive().resolved(palette);
    case Tint::teal: return DuviAdaptiveColor::teal().resolved(palette);
    }
    return palette.color(QPalette::WindowText);
}

QColor withOpacity(QColor color, double opacity) {
    // Replaces the colour's alpha and does not multiply into it; an opacity of 1.5 counts as 1.
    color.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
    return color;
}

QString cssColor(const QColor& color) {
    // Alpha goes out as a whole number from 0 to 255, so opaque red becomes rgba(255, 0, 0, 255),
    // where web CSS would expect 0 to 1.
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

// Converts at 96 pixels to the inch: 13 becomes 9.75 points and 10.5 becomes 7.875. Sizes below 1
// count as 1, since Qt rejects a point size of zero or less.
QFont sizedFont(double pixelSize, bool monospaced, QFont::Weight weight) {
    QFont result = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QApplication::font();
    // Fractional sizes keep their fraction: the layout's sizes are logical
    // pixels, which are points at 72 per inch.
    result.setPointSizeF(std::max(1.0, pixelSize) * 72.0 / 96.0);
    result.setWeight(weight);
    return result;
}

QFont styleFont(TextStyle style) {
    switch (style) {
    case TextStyle::largeTitle: return sizedFont(26, false, QFont::Bold);
    case TextStyle::title2: return sizedFont(17);
    case TextStyle::headline: return sizedFont(13, false, QFont::DemiBold);
    case TextStyle::subheadline: return sizedFont(12);
    case TextStyle::body: return sizedFont(13);
    case TextStyle::caption: return sizedFont(11);
    case TextStyle::caption2: return sizedFont(10.5);
    }
    return QApplication::font();
}

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Needed because a label's default format detects rich text and would interpret tags in the
    // string.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QString plainToolTip(const QString& text) {
    // An empty tooltip shows nothing; wrapped in a paragraph it would no longer be empty.
    if (text.isEmpty()) return text;
    return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QString qText(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString menuTitle(const QString& text) {
    QString escaped = text;
    // Menus read a single ampersand as a shortcut mark, so R&D is passed on as R&&D and shows as
    // R&D.
    escaped.replace(QLatin1Char('&'), QLatin1String("&&"));
    return escaped;
}

QString groupedCount(std::int64_t value) { return QLocale().toString(static_cast<qlonglong>(value)); }

QString byteText(std::int64_t bytes) { return qText(duvi::ByteFormat::string(bytes)); }

QString trashLinkedOutsideText(std::int64_t bytes) {
    return byteText(bytes) +
           QStringLiteral(" held by links outside the Trash not counted: emptying the Trash does not free them.");
}

} // namespace orvanta::ui
