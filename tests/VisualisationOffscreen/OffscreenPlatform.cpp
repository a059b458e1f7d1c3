// Every test of this suite runs on the offscreen platform, which has no
// OpenGL: set before the suite's QApplication is made.
#include <QByteArray>
#include <QtGlobal>

namespace {
const bool offscreenPlatform = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return true;
}();
} // namespace
