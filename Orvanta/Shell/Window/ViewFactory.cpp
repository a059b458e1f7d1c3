#include "Shell/Window/ViewFactory.h"

#include <QHash>
#include <QVBoxLayout>

#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

const std::vector<QuickFilterChip>& quickFilterChips() {
    static const std::vector<QuickFilterChip> chips{
        {QStringLiteral(">100 MB"), QStringLiteral("size:>100MB")},
        {QStringLiteral("Cold >6m"), QStringLiteral("age:>180d")},
        {QStringLiteral("Growing \u0394"), QStringLiteral("is:growing")},
        {QStringLiteral("AI Caches"), QStringLiteral("is:ai")},
        {QStringLiteral("Dev Caches"), QStringLiteral("is:dev")},
        {QStringLiteral("Clones"), QStringLiteral("is:clone")},
        {QStringLiteral("Sparse"), QStringLiteral("is:sparse")},
        {QStringLiteral("Symlinks"), QStringLiteral("is:symlink")},
        {QStringLiteral("Duplicates"), QStringLiteral("is:duplicate")},
    };
    return chips;
}

namespace ViewFactory {

namespace {

QHash<QString, ViewMaker>& makers() {
    // Created on first use, so it exists however early the first registration comes.
    static QHash<QString, ViewMaker> table;
    return table;
}

QWidget* placeholder(const QString& viewName, QWidget* parent) {
    auto* widget = new QWidget(parent);
    widget->setProperty("viewPlaceholder", true);
    auto* layout = new QVBoxLayout(widget);
    QLabel* label = plainLabel(viewName, widget);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(styleFont(TextStyle::subheadline));
    label->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(label);
    return widget;
}

} // namespace

void registerView(const QString& viewName, ViewMaker maker) { makers().insert(viewName, std::move(maker)); }

QWidget* make(const QString& viewName, const ViewArguments& arguments, QWidget* parent) {
    const auto found = makers().constFind(viewName);
    // The maker's result is used unchecked on the next line, so a maker must not return null.
    QWidget* widget = found != makers().constEnd() ? (*found)(arguments, parent) : placeholder(viewName, parent);
    widget->setObjectName(viewName);
    return widget;
}

// A widget without the property yields an invalid variant, which converts to false; null is false
// too.
bool isPlaceholder(const QWidget* widget) { return widget && widget->property("viewPlaceholder").toBool(); }

} // namespace ViewFactory

} // namespace orvanta::ui
