#pragma once
// PNG pictures of the main window as a user sees it. Widgets are rendered into
// an image of the window's size in device pixels; every visible treemap is
// rendered again offscreen and drawn over its own rectangle (a window grab can
// miss OpenGL content), and an open sheet is drawn centred over the dimmed
// window. With ORV_SNAPSHOT_DIR set, pictures go to that folder numbered in
// order without asking, so scripted runs get faithful pictures. GUI thread only.
#include <QImage>
#include <QList>
#include <QString>

class QWidget;

namespace orvanta::ui {

class TreemapHostView;

namespace WindowSnapshotExporter {

/// Automatic exports so far in this process; raised before each one.
extern int autoCounter;

/// With ORV_SNAPSHOT_DIR non-empty, writes "<NN>_<label>.png" there (the folder
/// made first); otherwise asks for a PNG location with a save dialog. Reports
/// nothing: a failure leaves no file.
void exportInteractiveOrAuto(const QString& label);

/// Writes a picture of the main window to `path`; whether a file was written.
bool captureMainWindow(const QString& path);

/// The picture of `window` (its sheet included), or a null image.
QImage renderWindowPicture(QWidget* window);

/// The window the pictures show, from `topLevels` in order: the first visible
/// one titled with the application's name or at least 900 wide, else `active`
/// when visible, else the first visible one.
QWidget* chooseMainWindow(const QList<QWidget*>& topLevels, QWidget* active);

/// The treemap host views in `root`'s subtree, depth first, `root` first.
QList<TreemapHostView*> findTreemapViews(QWidget* root);

/// Letters, marks and digits of any script, "-" and "_" stay; every other
/// Unicode scalar becomes one "_".
QString sanitizeFilename(const QString& label);

/// The file name of the automatic export number `counter`.
QString autoFileName(int counter, const QString& label);

} // namespace WindowSnapshotExporter

} // namespace orvanta::ui
