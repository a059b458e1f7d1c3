#pragma once
// A one-line label that shortens its text to fit (at the start, in the
// middle or at the end), keeps the whole text as its tool tip and asks for
// no more width than it is given.
#include <QLabel>

namespace orvanta::ui {

class ShortenedLabel final : public QLabel {
    Q_OBJECT
    Q_PROPERTY(QString fullText READ fullText)
public:
    explicit ShortenedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);
    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    Qt::TextElideMode mode_;
    QString full_;
};

} // namespace orvanta::ui
