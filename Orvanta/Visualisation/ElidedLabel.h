#pragma once
// One line of plain text, shortened (in the middle unless told otherwise)
// when it does not fit; the whole text is its tooltip.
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
    /// The text as it is drawn at the current width.
    QString shownText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    Qt::TextElideMode elideMode_ = Qt::ElideMiddle;
};

} // namespace orvanta::ui
