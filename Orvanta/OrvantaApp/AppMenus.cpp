/*
 * Builds the application's menu tree once, then keeps each item's enabled state and check mark in
 * step with the workspace model. A chosen item runs a handler that calls a hook, the shared
 * actions object or the model itself. In the other direction, the model's change signal queues one
 * deferred refresh, which re-reads the model and updates the stored action pointers and the table
 * of check-mark readers. The build steps must finish before letters are assigned and before the
 * first refresh, because both use pointers that those steps fill in.
 */
#include "OrvantaApp/AppMenus.h"

#include <QAction>
#include <QActionGroup>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QMenuBar>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include "ExplorerPane/Window/ExplorerNodeActions.h"
#include "Shell/DisplayName.h"
#include "Shell/Window/ActionKeys.h"
#include "Shell/WorkspaceViewModel.h"

namespace orvanta::ui {

namespace {

// The length is passed explicitly because a string view need not end in a null character.
QString title(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

/// A menu title shown as written: "&" would otherwise mark a mnemonic.
QString shown(const QString& text) {
    QString escaped = text;
    // The replacement works on the copy, so the caller's title stays as it was: "R&D" comes back
    // as "R&&D", which a menu draws as "R&D".
    return escaped.replace(u'&', QStringLiteral("&&"));
}

/// Shows every key of `keys` in the item's shortcut column: a menu shows
/// only the first key an action answers to, unless its text carries the
/// column's text after a tab.
void showAllKeys(QAction* item, const QString& title, const QList<QKeySequence>& keys) {
    QStringList texts;
    // Native text gives the platform's own key names. With two keys the item's text becomes the
    // title, a tab, then both names separated by a comma; plainTitle() cuts at that tab, so
    // lookups by title still match.
    for (const QKeySequence& key : keys) texts << key.toString(QKeySequence::NativeText);
    item->setText(shown(title) + u'\t' + texts.join(QStringLiteral(", ")));
}

/// Gives each item of `menu` an underlined letter that no earlier item of
/// it has, the start of a word where one is free, else any letter or digit
/// of its title; in the open menu that key chooses the item.
void underlineLetters(QMenu* menu) {
    // Letters are stored in lower case and are unique within this one menu. A submenu gets its own
    // call and starts with an empty set.
    QSet<QChar> taken;
    for (QAction* item : menu->actions()) {
        if (item->isSeparator()) continue;
        // Starting from the plain title drops a letter marked by an earlier pass, so running this
        // twice on a menu does not pile up "&" marks.
        const QString plain = AppMenus::plainTitle(item);
        const qsizetype tab = item->text().indexOf(u'\t');
        const QString column = tab >= 0 ? item->text().mid(tab) : QString();
        qsizetype chosen = -1;
        // The first pass accepts word starts, the second any free letter or digit. In the Edit
        // menu "Cut" takes c, so "Copy" finds no free word start and the second pass gives it o.
        // Once a position is chosen, the loop condition stops both passes.
        for (const bool wordStartsOnly : {true, false}) {
            for (qsizetype i = 0; i < plain.size() && chosen < 0; ++i) {
                const QChar letter = plain[i].toLower();
                const bool startsWord = i == 0 || !plain[i - 1].isLetterOrNumber();
                if (letter.isLetterOrNumber() && (startsWord || !wordStartsOnly) && !taken.contains(letter)) chosen = i;
            }
        }
        // The position counts characters of the unescaped title, so the title is split first and
        // each half escaped afterwards. That keeps a literal "&" doubled while the inserted marker
        // stays single. With no free letter the whole title is used and no marker is added.
        QString text = shown(plain.left(chosen < 0 ? plain.size() : chosen));
        if (chosen >= 0) {
            taken.insert(plain[chosen].toLower());
            text += u'&' + shown(plain.mid(chosen));
        }
        // The shortcut column was cut off by plainTitle() and has to be put back, or the Trash
        // item would lose its list of keys.
        item->setText(text + column);
    }
}

/// The first widget from the focused one outwards that can move its own
/// selection to the Trash (the explorer's outline and table), else none.
QObject* focusedTrashTarget() {
    for (QObject* widget = QApplication::focusWidget(); widget; widget = widget->parent()) {
        // The method is looked up by name in the meta-object, so this code needs no view types. A
        // view takes part by declaring an invokable trashSelected() without arguments; renaming it
        // there silently ends the match here.
        if (widget->metaObject()->indexOfMethod("trashSelected()") >= 0) return widget;
    }
    return nullptr;
}

/// Runs the text-editing slot `method` on the focused field, when it has one.
void editFocusedField(const char* method) {
    QWidget* field = QApplication::focusWidget();
    if (!field) return;
    // The slot lookup wants the full signature, such as "undo()", while invokeMethod below takes
    // the bare name. A focused widget without that slot is left alone.
    const QByteArray signature = QByteArray(method) + "()";
    if (field->metaObject()->indexOfSlot(signature.constData()) < 0) return;
    QMetaObject::invokeMethod(field, method);
}

} // namespace

AppMenus::AppMenus(WorkspaceViewModel& vm, Hooks hooks, QObject* parent)
    : QObject(parent), vm_(vm), hooks_(std::move(hooks)), actions_(vm) {
    // This is a replaceable default: the File menu's item reads the member each time it is chosen,
    // so a function assigned later takes effect without rebuilding the menu.
    saveSnapshot = [this](const std::string& note) { vm_.saveCurrentSnapshot(note); };
    // The titles' underlined letters open them with Alt.
    applicationMenu_ = new QMenu(QStringLiteral("&Kestrune Dova"));
    fileMenu_ = new QMenu(QStringLiteral("&File"));
    editMenu_ = new QMenu(QStringLiteral("&Edit"));
    navigateMenu_ = new QMenu(QStringLiteral("&Navigate"));
    viewOptionsMenu_ = new QMenu(QStringLiteral("&View Options"));
    buildApplicationMenu();
    buildFileMenu();
    buildEditMenu();
    buildNavigateMenu();
    buildViewOptionsMenu();
    // Letters depend on the complete list of items, so this follows all the build steps. The Scan
    // Volume submenu is left out because it is refilled, and its letters are assigned, each time
    // it opens.
    for (QMenu* menu : {applicationMenu_, fileMenu_, editMenu_, navigateMenu_, viewOptionsMenu_, exportAuditMenu_, leakTabsMenu_})
        underlineLetters(menu);
    connect(&vm_, &WorkspaceViewModel::changed, this, &AppMenus::scheduleRefresh);
    // The filter sits on the application object because the text fields it looks for can be in any
    // window; there it sees their events before they do.
    if (QCoreApplication* application = QCoreApplication::instance()) application->installEventFilter(this);
    // The first refresh runs directly, so the items have correct states before the event loop gets
    // to run a scheduled one.
    refresh();
}

bool AppMenus::eventFilter(QObject* watched, QEvent* event) {
    // A text field keeps the Trash keys for editing (Ctrl+Backspace deletes a
    // word): taken here, they reach the field instead of the menu item.
    if (event->type() != QEvent::ShortcutOverride || !trashAction_) return false;
    // The test is on the receiving widget's type. For anything else, such as an outline or table,
    // the event passes on and the menu shortcut can still fire.
    const bool editsText = qobject_cast<QLineEdit*>(watched) || qobject_cast<QTextEdit*>(watched) ||
                           qobject_cast<QPlainTextEdit*>(watched) || qobject_cast<QAbstractSpinBox*>(watched);
    if (!editsText) return false;
    // Key and modifiers are joined into one sequence and compared with the action's own list, so
    // changing the Trash keys in buildFileMenu() changes this test too.
    const QKeySequence pressed(static_cast<QKeyEvent*>(event)->keyCombination());
    if (!trashAction_->shortcuts().contains(pressed)) return false;
    // Accepting a ShortcutOverride tells Qt to deliver the key as an ordinary key press instead of
    // matching it against shortcuts. Returning true only ends the handling of this query; the key
    // press itself follows as a separate event.
    event->accept();
    return true;
}

AppMenus::~AppMenus() {
    // The top-level menus are created without a parent, and a menu bar does not take ownership of
    // menus added to it, so they are deleted here. Submenus and items are children of their menus
    // and go with them.
    delete applicationMenu_;
    delete fileMenu_;
    delete editMenu_;
    delete navigateMenu_;
    delete viewOptionsMenu_;
}

void AppMenus::installInto(QMenuBar* bar) {
    // The same menu objects go into every bar, so one refresh() updates what each of them shows.
    for (QMenu* menu : {applicationMenu_, fileMenu_, editMenu_, navigateMenu_, viewOptionsMenu_}) bar->addMenu(menu);
    // F10 opens the first menu, as on the desktop; the arrows then walk the bar.
    QWidget* window = bar->window();
    auto* firstMenu = new QAction(window);
    firstMenu->setObjectName(QStringLiteral("openFirstMenu"));
    firstMenu->setShortcut(QKeySequence(Qt::Key_F10));
    firstMenu->setShortcutContext(Qt::WindowShortcut);
    window->addAction(firstMenu);
    // The action belongs to the window and can outlive these menus, hence the guarded pointer.
    // Using the bar as context ends the connection when the bar is destroyed.
    connect(firstMenu, &QAction::triggered, bar, [bar, menu = QPointer<QMenu>(applicationMenu_)] {
        if (!menu) return;
        bar->setActiveAction(menu->menuAction());
        // Highlighting the first enabled item, past separators and disabled ones, lets Enter
        // choose something right after F10.
        for (QAction* item : menu->actions()) {
            if (!item->isSeparator() && item->isEnabled()) {
                menu->setActiveAction(item);
                break;
            }
        }
    });
}

// Callers pass the title unescaped and an empty sequence for no shortcut. The handler must hold a
// callable, since it is run without a check. The menu owns the returned action, so a stored
// pointer is valid as long as the menu is.
QAction* AppMenus::add(QMenu* menu, const QString& text, const QKeySequence& shortcut, std::function<void()> run) {
    QAction* item = menu->addAction(shown(text));
    if (!shortcut.isEmpty()) item->setShortcut(shortcut);
    // The menus are shared by the main and the Settings window: a shortcut
    // answers in whichever of them is active.
    item->setShortcutContext(Qt::WindowShortcut);
    connect(item, &QAction::triggered, this, [run = std::move(run)] { run(); });
    return item;
}

void AppMenus::buildApplicationMenu() {
    QAction* settings = add(applicationMenu_, QStringLiteral("Settings…"), QKeySequence(Qt::CTRL | Qt::Key_Comma),
                            [this] { if (hooks_.showSettings) hooks_.showSettings(); });
    // With Qt's default role, items whose text looks like settings or quit can be moved into the
    // system's application menu on macOS; no role keeps them where they are added.
    settings->setMenuRole(QAction::NoRole);
    applicationMenu_->addSeparator();
    QAction* quit = add(applicationMenu_, QStringLiteral("Quit Kestrune Dova"), QKeySequence(Qt::CTRL | Qt::Key_Q),
                        [this] { if (hooks_.quit) hooks_.quit(); });
    quit->setMenuRole(QAction::NoRole);
}

void AppMenus::buildFileMenu() {
    // The hook is read when an item is chosen, and an unset one is skipped. Handlers that copy
    // this lambda call it before their action, so the main window is requested before a chooser or
    // scan starts.
    auto show = [this] { if (hooks_.showMainWindow) hooks_.showMainWindow(); };
    add(fileMenu_, QStringLiteral("Show Main Window"), QKeySequence(Qt::CTRL | Qt::Key_0), show);
    fileMenu_->addSeparator();
    add(fileMenu_, QStringLiteral("Open Folder to Scan..."), keys::openFolder(), [this, show] {
        show();
        actions_.chooseFolder();
    });
    add(fileMenu_, QStringLiteral("Scan Home Folder (~)"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H), [this, show] {
        show();
        actions_.scanHomeFolder();
    });
    scanVolumeMenu_ = fileMenu_->addMenu(shown(QStringLiteral("Scan Volume")));
    // The toolbar's scan target lists the mounted volumes; so does this, as they are when it opens.
    connect(scanVolumeMenu_, &QMenu::aboutToShow, this, [this, show] {
        // Clearing deletes the previous opening's items, which the menu owns; without it the
        // volumes would be listed again at every opening.
        scanVolumeMenu_->clear();
        for (const duvi::VolumeInfo& volume : vm_.volumes()) {
            add(scanVolumeMenu_, displayName(volume.name) + QStringLiteral(" \u2014 ") + displayName(volume.mountURL), {},
                [this, show, path = volume.mountURL] {
                    // The path was copied into the handler because the loop's volume reference is
                    // gone by the time the item is chosen.
                    show();
                    actions_.scanLocation(path);
                });
        }
        // A disabled placeholder keeps the submenu from opening empty.
        if (scanVolumeMenu_->isEmpty()) scanVolumeMenu_->addAction(QStringLiteral("No Volumes Found"))->setEnabled(false);
        underlineLetters(scanVolumeMenu_);
    });
    add(fileMenu_, QStringLiteral("Quick AI & Dev Sweep..."), keys::quickSweep(), [this, show] {
        show();
        actions_.quickSweep();
    });
    fileMenu_->addSeparator();
    saveSnapshotAction_ = add(fileMenu_, QStringLiteral("Save Baseline Snapshot"), keys::saveSnapshot(),
                              [this] { if (saveSnapshot) saveSnapshot(""); });
    add(fileMenu_, QStringLiteral("Export Visual Snapshot..."), QKeySequence(Qt::CTRL | Qt::Key_E), [this] {
        // The label is worked out at the moment of choosing, so it names the section and modes
        // then on display.
        if (hooks_.exportVisualSnapshot) hooks_.exportVisualSnapshot(pictureLabel());
    });
    exportAuditMenu_ = fileMenu_->addMenu(shown(QStringLiteral("Export Audit Report")));
    add(exportAuditMenu_, QStringLiteral("Copy Top-25 Markdown Summary"), {}, [this] { actions_.copyMarkdownSummary(); });
    exportAuditMenu_->addSeparator();
    for (const duvi::AuditReportFormat format : duvi::allAuditReportFormats) {
        add(exportAuditMenu_, title(duvi::rawValue(format)), {}, [this, format] { actions_.exportReport(format); });
    }
    fileMenu_->addSeparator();
    // Delete, and Ctrl+Backspace for those used to it: the focused outline or
    // table sends its selected rows (it takes the keys itself), anywhere else
    // in the explorer's section the selected item goes, through the model's
    // Trash flow with its checks and confirmations either way.
    const QList<QKeySequence> trashKeys{QKeySequence(Qt::Key_Delete), QKeySequence(Qt::CTRL | Qt::Key_Backspace)};
    // No shortcut is passed here because the item answers to two keys, set just below. Its text is
    // then rewritten with the same title so that action() still finds it.
    trashAction_ = add(fileMenu_, QStringLiteral("Move to Trash"), {}, [this] { moveSelectionToTrash(); });
    trashAction_->setShortcuts(trashKeys);
    showAllKeys(trashAction_, QStringLiteral("Move to Trash"), trashKeys);
}

// Gives the selected node only when a tree is loaded, the node is not the zoom root and the
// analyzer section is active. refresh() uses it to enable the Trash item, and
// moveSelectionToTrash() asks again because a scheduled refresh can lag behind the model.
std::optional<duvi::NodeID> AppMenus::trashableSelection() const {
    const std::optional<duvi::NodeID> selected = vm_.selectedNodeID();
    // The zoom root is what the explorer shows, not an item picked in it.
    if (!vm_.arena() || !selected || *selected == vm_.zoomedRootNodeID()) return std::nullopt;
    if (vm_.activeSection() != WorkspaceSection::analyzer) return std::nullopt;
    return selected;
}

void AppMenus::moveSelectionToTrash() {
    if (QObject* view = focusedTrashTarget()) {
        // Returning right after this call matters: going on would also queue the model's
        // selection, so one key press could ask for two moves.
        QMetaObject::invokeMethod(view, "trashSelected");
        return;
    }
    const std::optional<duvi::NodeID> selected = trashableSelection();
    if (!selected) return;
    // Only the main window's explorer has a selection to send.
    if (hooks_.isMainWindowActive && !hooks_.isMainWindowActive()) return;
    // The target is captured from the current tree with just the one selected node.
    queueExplorerAction(vm_, ExplorerMenuAction::trash, captureNodeTarget(vm_.arena(), {*selected}));
}

void AppMenus::buildEditMenu() {
    // These handlers hold no field; the focused widget is looked up when the item is chosen, so
    // the same items serve whichever field has the focus.
    add(editMenu_, QStringLiteral("Undo"), QKeySequence::Undo, [] { editFocusedField("undo"); });
    add(editMenu_, QStringLiteral("Redo"), QKeySequence::Redo, [] { editFocusedField("redo"); });
    editMenu_->addSeparator();
    add(editMenu_, QStringLiteral("Cut"), QKeySequence::Cut, [] { editFocusedField("cut"); });
    add(editMenu_, QStringLiteral("Copy"), QKeySequence::Copy, [] { editFocusedField("copy"); });
    add(editMenu_, QStringLiteral("Paste"), QKeySequence::Paste, [] { editFocusedField("paste"); });
    add(editMenu_, QStringLiteral("Select All"), QKeySequence::SelectAll, [] { editFocusedField("selectAll"); });
    editMenu_->addSeparator();
    add(editMenu_, QStringLiteral("Focus Explorer Search"), QKeySequence(Qt::CTRL | Qt::Key_F), [this] {
        if (hooks_.showMainWindow) hooks_.showMainWindow();
        vm_.setActiveSection(WorkspaceSection::analyzer);
        // The request is a counter rather than a flag: going from 4 to 5 is a change even if the
        // previous request was never reset, so choosing the item twice asks twice.
        vm_.setSearchFocusTick(vm_.searchFocusTick() + 1);
    });
}

void AppMenus::buildNavigateMenu() {
    auto show = [this] { if (hooks_.showMainWindow) hooks_.showMainWindow(); };
    zoomInAction_ = add(navigateMenu_, QStringLiteral("Zoom In"), QKeySequence(Qt::CTRL | Qt::Key_Down), [this] {
        // The selection is checked again here because the item's enabled state is updated later
        // than the model.
        if (const auto selected = vm_.selectedNodeID()) vm_.zoomIn(*selected);
    });
    zoomOutAction_ = add(navigateMenu_, QStringLiteral("Zoom Out"), QKeySequence(Qt::CTRL | Qt::Key_Up), [this] { vm_.zoomOut(); });
    backAction_ = add(navigateMenu_, QStringLiteral("Back"), QKeySequence(Qt::CTRL | Qt::Key_BracketLeft),
                      [this] { vm_.navigateBack(); });
    forwardAction_ = add(navigateMenu_, QStringLiteral("Forward"), QKeySequence(Qt::CTRL | Qt::Key_BracketRight),
                         [this] { vm_.navigateForward(); });
    navigateMenu_->addSeparator();
    refreshSelectionAction_ = add(navigateMenu_, QStringLiteral("Refresh Selection"),
                                  QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R), [this] { vm_.refreshSelection(); });
    refreshAllAction_ = add(navigateMenu_, QStringLiteral("Refresh All"), keys::refreshAll(),
                            [this] { actions_.rescanCurrentRoot(); });
    navigateMenu_->addSeparator();
    for (const WorkspaceSection section : allWorkspaceSections) {
        add(navigateMenu_, QStringLiteral("Section: ") + title(rawValue(section)), {}, [this, show, section] {
            show();
            vm_.setActiveSection(section);
        });
    }
    leakTabsMenu_ = navigateMenu_->addMenu(shown(QStringLiteral("Leaks & Hygiene Tabs")));
    for (const LeakTab tab : allLeakTabs) {
        add(leakTabsMenu_, title(rawValue(tab)), {}, [this, show, tab] {
            show();
            // The section is switched first, then the tab within it, so the chosen tab belongs to
            // the section on show.
            vm_.setActiveSection(WorkspaceSection::leaks);
            vm_.setSelectedLeakTab(tab);
        });
    }
    basketAction_ = add(navigateMenu_, QStringLiteral("Open Cleanup Basket..."), keys::openBasket(),
                        [this, show] {
                            show();
                            actions_.openBasket();
                        });
    navigateMenu_->addSeparator();
    for (const ExplorerViewMode mode : allExplorerViewModes) {
        add(navigateMenu_, QStringLiteral("Explorer: ") + title(rawValue(mode)), {}, [this, mode] {
            vm_.setExplorerViewMode(mode);
            // The recompute comes after the mode is set, so it runs with the new mode already in
            // place.
            vm_.recomputeFilteredView();
        });
    }
}

void AppMenus::buildViewOptionsMenu() {
    // An action group is exclusive by default, so checking one chart item unchecks the others. The
    // group belongs to this object, while the items belong to the menu.
    auto* charts = new QActionGroup(this);
    for (const duvi::VisualizationMode mode : duvi::allVisualizationModes) {
        QAction* item = add(viewOptionsMenu_, title(duvi::rawValue(mode)), {}, [this, mode] { vm_.setVisualizationMode(mode); });
        item->setCheckable(true);
        charts->addAction(item);
        // Each entry pairs an item with a function that reads the model. refresh() walks this
        // table, so a new checkable item needs an entry here or its mark will not follow the
        // model.
        checks_.emplace_back(item, [this, mode] { return vm_.visualizationMode() == mode; });
    }
    viewOptionsMenu_->addSeparator();
    auto* colourings = new QActionGroup(this);
    for (const duvi::ColorSchemeMode mode : duvi::allColorSchemeModes) {
        QAction* item = add(viewOptionsMenu_, QStringLiteral("Color: ") + title(duvi::rawValue(mode)), {},
                            [this, mode] { vm_.setColorSchemeMode(mode); });
        item->setCheckable(true);
        colourings->addAction(item);
        checks_.emplace_back(item, [this, mode] { return vm_.colorSchemeMode() == mode; });
    }
    viewOptionsMenu_->addSeparator();
    // The readers return references; wrap them so the table stays uniform.
    const std::vector<std::pair<QString, std::pair<std::function<bool()>, std::function<void(bool)>>>> toggles{
        {QStringLiteral("Show Package Contents"),
         {[this] { return vm_.showPackageContents(); }, [this](bool on) { vm_.setShowPackageContents(on); }}},
        {QStringLiteral("Show Free Space"), {[this] { return vm_.showFreeSpace(); }, [this](bool on) { vm_.setShowFreeSpace(on); }}},
        {QStringLiteral("Show Other Space"),
         {[this] { return vm_.showOtherSpace(); }, [this](bool on) { vm_.setShowOtherSpace(on); }}},
        {QStringLiteral("Split Vertically"),
         {[this] { return vm_.splitVertically(); }, [this](bool on) { vm_.setSplitVertically(on); }}},
    };
    // The table is local to this function, so the handlers and the check list below take copies of
    // its reader and writer.
    for (const auto& [text, access] : toggles) {
        const auto& [read, write] = access;
        QAction* item = viewOptionsMenu_->addAction(shown(text));
        item->setCheckable(true);
        item->setShortcutContext(Qt::WindowShortcut);
        // Choosing the item flips the model's value; the check mark then follows the model.
        connect(item, &QAction::triggered, this, [this, read, write] {
            // Qt has already flipped the item's own mark when this runs, so the new value is taken
            // from the model instead: false there writes true. The direct refresh then sets the
            // mark to whatever the model holds, even if the write changed nothing.
            write(!read());
            refresh();
        });
        checks_.emplace_back(item, read);
    }
    viewOptionsMenu_->addSeparator();
    // The toolbar's "Inspector" button.
    QAction* inspector = add(viewOptionsMenu_, QStringLiteral("Show Inspector"), keys::toggleInspector(),
                             [this] {
                                 actions_.toggleInspector();
                                 refresh();
                             });
    inspector->setCheckable(true);
    checks_.emplace_back(inspector, [this] { return vm_.showRightInspector(); });
}

QString AppMenus::plainTitle(const QAction* item) {
    // Without the shortcut column, "&&" read as "&" and a mnemonic's "&" dropped.
    const QString text = item->text().section(u'\t', 0, 0);
    QString plain;
    plain.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Skipping one "&" and copying the next character covers both cases: "&File" gives "File"
        // and "R&&D" gives "R&D". An "&" at the very end has nothing after it and is kept.
        if (text[i] == u'&' && i + 1 < text.size()) ++i;
        plain += text[i];
    }
    return plain;
}

QString AppMenus::pictureLabel() const {
    const QString section = title(rawValue(vm_.activeSection()));
    // The leaks section is labelled by its tab; other sections by chart mode and colour scheme,
    // with the parts joined by hyphens.
    if (vm_.activeSection() == WorkspaceSection::leaks) return section + u'-' + title(rawValue(vm_.selectedLeakTab()));
    return section + u'-' + title(duvi::rawValue(vm_.visualizationMode())) + u'-' + title(duvi::rawValue(vm_.colorSchemeMode()));
}

QAction* AppMenus::action(const QString& text) const {
    // A std::function lets the lambda call itself for submenus. The search goes depth first and
    // tests an item before its submenu, so among equal titles the earliest in menu order wins. The
    // text must be the plain title, without markers or a key column. Volume items can be found
    // only once their submenu has been opened.
    std::function<QAction*(const QMenu*)> find = [&find, &text](const QMenu* menu) -> QAction* {
        for (QAction* item : menu->actions()) {
            if (plainTitle(item) == text) return item;
            if (item->menu()) {
                if (QAction* inner = find(item->menu())) return inner;
            }
        }
        return nullptr;
    };
    for (const QMenu* menu : {applicationMenu_, fileMenu_, editMenu_, navigateMenu_, viewOptionsMenu_}) {
        if (QAction* item = find(menu)) return item;
    }
    return nullptr;
}

void AppMenus::scheduleRefresh() {
    // Several model changes in a row share one refresh: the first sets the flag and starts the
    // zero-delay timer, the rest return here. The timer is tied to this object and does not fire
    // after its destruction.
    if (refreshPending_) return;
    refreshPending_ = true;
    QTimer::singleShot(0, this, [this] { refresh(); });
}

void AppMenus::refresh() {
    // Cleared before the model is read, so a change signalled during the update schedules another
    // pass instead of being lost.
    refreshPending_ = false;
    const bool hasTree = vm_.arena() != nullptr;
    const bool scanning = vm_.isScanning();
    saveSnapshotAction_->setEnabled(hasTree);
    exportAuditMenu_->menuAction()->setEnabled(hasTree);
    zoomInAction_->setEnabled(vm_.selectedNodeID().has_value());
    // Zooming out needs a tree and a zoom root below the tree's own root.
    zoomOutAction_->setEnabled(hasTree && vm_.zoomedRootNodeID() != duvi::FileTreeArena::rootID);
    backAction_->setEnabled(!vm_.zoomHistoryBack().empty());
    forwardAction_->setEnabled(!vm_.zoomHistoryForward().empty());
    refreshSelectionAction_->setEnabled(hasTree && !scanning);
    refreshAllAction_->setEnabled(hasTree && !scanning);
    basketAction_->setEnabled(hasTree);
    trashAction_->setEnabled(trashableSelection().has_value());
    // Setting a mark from code emits toggled but not triggered, and the handlers listen to
    // triggered, so this loop does not write back to the model.
    for (const auto& [item, isOn] : checks_) item->setChecked(isOn());
}

} // namespace orvanta::ui
