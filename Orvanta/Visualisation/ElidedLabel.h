#pragma once
// One line of plain text (or a few, broken between words, when allowed),
// shortened (in the middle unless told otherwise) when it does not fit; the
// whole text is its tooltip.
#include <QWidget>

namespace orvanta::ui {

class ElidedLabel final : public QWidget {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    void setText(const QString& text);
    const QString& text() const { return text_; }
    /// Where the text is shortened: Qt::ElideMiddle (paths) or Qt::ElideRight (sentences).
    void setElideMode(Qt::TextElideMode mode);
    /// Leading (the default) or centred.
    void setAlignment(Qt::Alignment alignment);
    /// Up to this many lines (1, the default): the text breaks between words
    /// and only the last line is shortened.
    void setMaximumLineCount(int lines);
    /// The lines the text takes at `width` (at most the maximum).
    int lineCountFor(int width) const;
    /// The text as it is drawn at the current width, its lines joined by spaces.
    QString shownText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    Qt::TextElideMode elideMode_ = Qt::ElideMiddle;
    Qt::Alignment alignment_ = Qt::AlignLeft;
    int maximumLines_ = 1;

    QStringList shownLines(int width) const;
};

} // namespace orvanta::ui
