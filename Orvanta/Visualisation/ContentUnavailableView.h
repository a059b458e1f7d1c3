#pragma once
// What a panel shows when it has nothing to show: a large symbol, a title
// and, when there is one, a sentence saying how to get content.
#include <QWidget>

class QLabel;

namespace orvanta::ui {

class ContentUnavailableView : public QWidget {
    Q_OBJECT
public:
    ContentUnavailableView(const QString& title, const QString& symbolName, const QString& description = {},
                           QWidget* parent = nullptr);

    QString title() const;
    QString description() const;
    /// Shows another title and sentence (an empty sentence is hidden).
    void setTexts(const QString& title, const QString& description);

private:
    QLabel* title_ = nullptr;
    QLabel* description_ = nullptr;
};

} // namespace orvanta::ui
