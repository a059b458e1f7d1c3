#pragma once
// The pieces of the volume bar's space account: the fixed colours of its
// figures, the stacked bar that splits the volume's capacity among them and
// the entries of its legend.
#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <array>
#include <optional>

#include "ScanEngine/VolumeReconciliation.h"

namespace orvanta::ui {

/// The figures' colours: fixed standard colours, the same in light and dark palettes.
namespace VolumeSpaceColors {
QColor blue();
QColor purple();
QColor teal();
QColor red();
QColor pink();
QColor green();
QColor orange();
QColor gray();
} // namespace VolumeSpaceColors

/// An 8 px high bar split, left to right, into the scanned unique bytes
/// (blue), shared clones (purple), ghost bytes (red), other and system bytes
/// (orange), free space (green) and, at the trailing end, the blocks the file
/// system reserves (grey), in proportion to the volume's capacity: the four
/// used segments together are the used share. One accessible element: its
/// name is "Volume space breakdown" and its description the used, scanned,
/// free and purgeable bytes (and the reserved ones when there are any).
class VolumeSpaceBar final : public QWidget {
    Q_OBJECT

public:
    explicit VolumeSpaceBar(QWidget* parent = nullptr);

    void setReconciliation(const duvi::VolumeReconciliation& reconciliation);

    /// The six segments' widths for a bar `width` wide (a width below 1
    /// counts as 1), computed in double precision from the byte counts. The
    /// five fixed segments (all but free) may together pass the width; the
    /// free remainder is never negative.
    static std::array<double, 6> segmentWidths(const duvi::VolumeReconciliation& reconciliation, double width);
    /// "Used <bytes>, Scanned <bytes>, Free <bytes>, Purgeable <bytes>", then
    /// ", Reserved <bytes>" when the file system reserves any.
    static QString valueText(const duvi::VolumeReconciliation& reconciliation);

    static constexpr int barHeight = 8;
    static constexpr int minimumWidth = 160;
    static constexpr int idealWidth = 260;

    QSize sizeHint() const override { return {idealWidth, barHeight}; }
    QSize minimumSizeHint() const override { return {minimumWidth, barHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<duvi::VolumeReconciliation> reconciliation_;
};

/// One legend entry: a 6 px dot (or a small symbol) and one line of text.
class VolumeSpaceLegendDot final : public QWidget {
    Q_OBJECT

public:
    /// A dot in `color` before `text` in the legend's monospaced font and secondary colour.
    VolumeSpaceLegendDot(const QColor& color, const QString& text, QWidget* parent = nullptr);
    /// `symbolName` before `text`, both in the warning accent, in the proportional font.
    static VolumeSpaceLegendDot* warningSymbolEntry(const QString& symbolName, const QString& text, QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr int dotSize = 6;
    static constexpr int markSpacing = 4;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    VolumeSpaceLegendDot(QWidget* parent, const QString& text);

    QColor dotColor_;
    QString symbolName_;
    QString text_;
};

/// A legend entry that is a plain-style button (the Trash): the entry as its label.
class VolumeSpaceLegendButton final : public QAbstractButton {
    Q_OBJECT

public:
    VolumeSpaceLegendButton(const QColor& color, const QString& text, QWidget* parent = nullptr);
    VolumeSpaceLegendDot* label() const { return label_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    VolumeSpaceLegendDot* label_;
};

} // namespace orvanta::ui
