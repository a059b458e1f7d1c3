/*
 * Draws named symbols in a single colour and lets them be drawn again later. A name leads through
 * a table to a theme icon or, where that is lacking, to a bundled SVG; symbolPixmap renders and
 * recolours it, and symbolIcon pairs two such pixmaps for the unchecked and checked states.
 * setSymbol records name, tint and size as properties on the target before drawing. refreshSymbols
 * relies on those properties alone, so no separate list of objects has to be kept.
 */
#include "Visualisation/Symbols.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QSvgRenderer>
#include <QWidget>

// The drawings are compiled into this static library; its resource
// registration runs only when something references it.
static void registerBundledSymbols() { Q_INIT_RESOURCE(Symbols); }

namespace orvanta::ui {

namespace {

// Symbols with a fitting monochrome ("-symbolic") theme icon.
const QHash<QString, QString>& themeTable() {
    // Built once, on the first call. Several symbols may share an icon, as "folder" and
    // "folder.fill" do. A symbol without an entry yields an empty string from value(), which
    // callers take as no theme icon.
    static const QHash<QString, QString> table{
        {"internaldrive.fill", "drive-harddisk-symbolic"},
        {"externaldrive.fill", "drive-removable-media-symbolic"},
        {"externaldrive.badge.plus", "drive-removable-media-symbolic"},
        {"externaldrive.fill.badge.checkmark", "drive-removable-media-symbolic"},
        {"externaldrive.trianglebadge.exclamationmark", "drive-removable-media-symbolic"},
        {"network", "network-server-symbolic"},
        {"network.badge.shield.half.filled", "network-server-symbolic"},
        {"trash", "user-trash-symbolic"},
        {"archivebox.fill", "package-x-generic-symbolic"},
        {"pencil.and.list.clipboard", "document-edit-symbolic"},
        {"doc.on.doc.fill", "edit-copy-symbolic"},
        {"doc.on.doc", "edit-copy-symbolic"},
        {"icloud.and.arrow.up", "weather-overcast-symbolic"},
        {"arrow.counterclockwise", "edit-undo-symbolic"},
        {"app.badge.minus", "application-x-executable-symbolic"},
        {"checklist.checked", "checkbox-checked-symbolic"},
        {"lock.fill", "changes-prevent-symbolic"},
        {"arrow.uturn.backward", "edit-undo-symbolic"},
        {"arrow.right", "go-next-symbolic"},
        {"arrow.clockwise", "view-refresh-symbolic"},
        {"square.grid.2x2.fill", "view-grid-symbolic"},
        {"rectangle.split.2x1", "view-dual-symbolic"},
        {"rectangle.split.2x1.fill", "view-dual-symbolic"},
        {"square.and.arrow.up", "document-send-symbolic"},
        {"camera.fill", "camera-photo-symbolic"},
        {"sidebar.right", "sidebar-show-right-symbolic"},
        {"exclamationmark.triangle.fill", "dialog-warning-symbolic"},
        {"lock.shield.fill", "security-high-symbolic"},
        {"folder.badge.plus", "folder-new-symbolic"},
        {"doc.text", "text-x-generic-symbolic"},
        {"doc.fill", "text-x-generic-symbolic"},
        {"folder.fill", "folder-symbolic"},
        {"internaldrive", "drive-harddisk-symbolic"},
        {"plus.magnifyingglass", "zoom-in-symbolic"},
        {"minus.magnifyingglass", "zoom-out-symbolic"},
        {"info.circle", "help-about-symbolic"},
        {"lightbulb.fill", "dialog-information-symbolic"},
        {"xmark", "window-close-symbolic"},
        {"photo.on.rectangle", "image-x-generic-symbolic"},
        {"xmark.shield.fill", "security-low-symbolic"},
        {"link.badge.plus", "insert-link-symbolic"},
        {"folder.badge.questionmark", "folder-symbolic"},
        {"paintpalette", "applications-graphics-symbolic"},
        {"lock.shield", "security-medium-symbolic"},
        {"lock.open", "changes-allow-symbolic"},
        {"shield.lefthalf.filled", "security-medium-symbolic"},
        {"checkmark.circle.fill", "emblem-ok-symbolic"},
        {"checkmark.seal.fill", "emblem-ok-symbolic"},
        {"chart.line.uptrend.xyaxis", "x-office-presentation-symbolic"},
        {"waveform.path.ecg", "network-receive-symbolic"},
        {"pencil.circle.fill", "document-edit-symbolic"},
        {"icloud.and.arrow.down", "folder-download-symbolic"},
        {"icloud.and.arrow.down.fill", "folder-download-symbolic"},
        {"icloud.fill", "weather-overcast-symbolic"},
        {"cloud.fill", "weather-overcast-symbolic"},
        {"shippingbox.fill", "package-x-generic-symbolic"},
        {"externaldrive.connected.to.line.below.fill", "folder-remote-symbolic"},
        {"magnifyingglass", "system-search-symbolic"},
        {"folder", "folder-symbolic"},
        {"app.badge.checkmark", "application-x-executable-symbolic"},
        {"camera.filters", "camera-photo-symbolic"},
        {"clock.arrow.circlepath", "document-open-recent-symbolic"},
        {"memorychip", "media-flash-symbolic"},
        {"app.gift.fill", "application-x-addon-symbolic"},
        {"sparkles.rectangle.stack", "edit-clear-all-symbolic"},
        {"gearshape", "preferences-system-symbolic"},
        {"square.grid.3x3", "view-app-grid-symbolic"},
        {"square.grid.3x3.fill", "view-app-grid-symbolic"},
        {"arrow.left.arrow.right.circle", "object-flip-horizontal-symbolic"},
        {"arrow.triangle.2.circlepath", "software-update-available-symbolic"},
        {"doc", "text-x-generic-symbolic"},
        {"photo", "image-x-generic-symbolic"},
        {"photo.stack", "image-x-generic-symbolic"},
        {"photo.on.rectangle.angled", "image-x-generic-symbolic"},
        {"film", "video-x-generic-symbolic"},
        {"film.stack", "video-x-generic-symbolic"},
        {"aspectratio", "zoom-fit-best-symbolic"},
        {"clock", "preferences-system-time-symbolic"},
        {"eye", "view-reveal-symbolic"},
    };
    return table;
}

// Without a desktop session Qt has no icon theme; Adwaita (installed by
// setup) supplies the symbolic icons then.
void ensureIconTheme() {
    // The static's initialiser runs once per process, so every entry point can call this cheaply.
    // The resources must be registered before any ":/symbols/" path is read, and the theme chosen
    // before icons are looked up in it.
    static const bool done = [] {
        registerBundledSymbols();
        // "hicolor" is the freedesktop fallback theme, so it is treated like having no theme. Any
        // other theme name is left as it is.
        if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor")) {
            QIcon::setThemeName(QStringLiteral("Adwaita"));
        }
        return true;
    }();
    (void)done;
}

QString bundledPath(const QString& symbolName) {
    const QString path = QStringLiteral(":/symbols/%1.svg").arg(symbolName);
    // "xmark" gives ":/symbols/xmark.svg" if that drawing exists; an unknown name shows the
    // question mark instead of an empty picture. The check works only after the resources have
    // been registered.
    return QFile::exists(path) ? path : QStringLiteral(":/symbols/questionmark.square.svg");
}

} // namespace

QIcon applicationIcon() {
    // Needed even though no theme icon is used here: it registers the resources, and this may be
    // the first call made.
    ensureIconTheme();
    return QIcon(QStringLiteral(":/symbols/AppIcon.svg"));
}

QString themeIconName(const QString& symbolName) {
    ensureIconTheme();
    const QString name = themeTable().value(symbolName);
    // A table entry counts only if the current theme has that icon. "trash" gives
    // "user-trash-symbolic" when it does, otherwise an empty name, which leads to the fallbacks.
    return !name.isEmpty() && QIcon::hasThemeIcon(name) ? name : QString();
}

QPixmap symbolPixmap(const QString& symbolName, const QColor& color, int logicalSize, qreal devicePixelRatio,
                     const QHash<QString, QString>& fallbackThemeNames) {
    // Has to come first: besides looking up the name, it sets the theme that hasThemeIcon asks
    // below and registers the drawings bundledPath looks for.
    QString theme = themeIconName(symbolName);
    if (theme.isEmpty()) {
        const QString fallback = fallbackThemeNames.value(symbolName);
        if (!fallback.isEmpty() && QIcon::hasThemeIcon(fallback)) theme = fallback;
    }
    // The size in device pixels: 16 at a ratio of 1.5 gives 24. At least 1, since a pixmap of size
    // zero is null and cannot be painted on.
    const int pixels = qMax(1, qRound(logicalSize * devicePixelRatio));
    QPixmap pixmap(pixels, pixels);
    // A new pixmap's content is undefined, and the recolouring below uses the alpha found in it,
    // so it must start out fully transparent.
    pixmap.fill(Qt::transparent);
    {
        // The painter lives in a block of its own, so it has finished before the pixel ratio is
        // set and the pixmap returned.
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRect area(0, 0, pixels, pixels);
        if (!theme.isEmpty()) {
            QIcon::fromTheme(theme).paint(&painter, area);
        } else {
            QSvgRenderer(bundledPath(symbolName)).render(&painter, area);
        }
        // Keep the drawing's coverage, replace its colour.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // SourceIn multiplies the new colour by the alpha already there: empty areas stay empty,
        // and a half-covered edge pixel gets the colour at half strength. A drawing in several
        // colours therefore ends up as a silhouette in one.
        painter.fillRect(area, color);
    }
    // Set only after drawing, so the painter above works in plain device pixels. From here on a
    // pixmap of 24 pixels at ratio 1.5 counts as 16 wide.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon symbolIcon(const QString& symbolName, const QColor& color, qreal devicePixelRatio, int logicalSize,
                 const QColor& checkedColor) {
    QIcon icon;
    icon.addPixmap(symbolPixmap(symbolName, color, logicalSize, devicePixelRatio), QIcon::Normal, QIcon::Off);
    // A default QColor is invalid, so without a checkedColor both states look the same.
    icon.addPixmap(symbolPixmap(symbolName, checkedColor.isValid() ? checkedColor : color, logicalSize, devicePixelRatio),
                   QIcon::Normal, QIcon::On);
    return icon;
}

namespace {

// The colours of an enabled widget: a symbol drawn while its widget is
// disabled must not keep the disabled colour once it is enabled again (the
// disabled look is derived from it when painting).
QPalette activeColors(const QWidget* widget) {
    // Works on a copy, so the widget's own palette keeps its current group.
    QPalette palette = widget->palette();
    palette.setCurrentColorGroup(QPalette::Active);
    return palette;
}

void render(QObject* target) {
    const QString name = target->property("symbolName").toString();
    // refreshSymbols passes in every object of the window; those that were never given a symbol
    // end here.
    if (name.isEmpty()) return;
    // The tint is stored by name and resolved on each drawing, so a redraw picks up the palette of
    // that moment.
    const Tint tint = tintFromName(target->property("symbolTint").toString());
    const int size = target->property("symbolSize").toInt();
    if (auto* label = qobject_cast<QLabel*>(target)) {
        // A symbol drawn in a colour of its own keeps that colour.
        const QVariant fixed = label->property("symbolColor");
        // setSymbol does not write "symbolColor", so a label needs that property set beforehand
        // for its first drawing to use it.
        const QColor color = fixed.isValid() ? fixed.value<QColor>() : tintColor(tint, activeColors(label));
        label->setPixmap(symbolPixmap(name, color, size, label->devicePixelRatioF()));
    } else if (auto* button = qobject_cast<QAbstractButton*>(target)) {
        const QPalette palette = activeColors(button);
        button->setIcon(symbolIcon(name, tintColor(tint, palette), button->devicePixelRatioF(), size,
                                   palette.color(QPalette::HighlightedText)));
        button->setIconSize(QSize(size, size));
    } else if (auto* action = qobject_cast<QAction*>(target)) {
        // An action has no palette or screen of its own, so the application's are used; qApp's
        // ratio is the highest among the screens, which keeps the icon sharp on each.
        const QPalette palette = QApplication::palette();
        action->setIcon(symbolIcon(name, tintColor(tint, palette), qApp->devicePixelRatio(), size));
    }
}

} // namespace

void setSymbol(QObject* target, const QString& symbolName, Tint tint, int logicalSize) {
    // All three properties must be in place before render, which takes its input from them alone.
    // A target that is no label, button or action keeps the properties but draws nothing.
    target->setProperty("symbolName", symbolName);
    target->setProperty("symbolTint", QString::fromLatin1(tintName(tint)));
    target->setProperty("symbolSize", logicalSize);
    render(target);
}

void refreshSymbols(QWidget* root) {
    QWidget* window = root->window();
    // findChildren searches all levels below the window but does not include the window itself,
    // hence the separate call.
    render(window);
    for (QObject* object : window->findChildren<QObject*>()) render(object);
}

} // namespace orvanta::ui
