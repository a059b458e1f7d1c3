#include "Shell/Window/DisplayFlushPacer.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimerEvent>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cstdlib>

namespace orvanta::ui {

DisplayFlushPacer::DisplayFlushPacer(QWidget* window) : QObject(window), window_(window) {
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !window->windowHandle()) return;
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    connection_ = x11 ? x11->connection() : nullptr;
    if (!connection_) return;
    window->windowHandle()->installEventFilter(this);
    window->installEventFilter(this);
}

DisplayFlushPacer::~DisplayFlushPacer() {
    if (request_) xcb_discard_reply(connection_, *request_);
}

bool DisplayFlushPacer::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Expose && watched == window_->windowHandle()) {
        // Qt paints and flushes an expose while it handles it.
        if (window_->windowHandle()->isExposed()) exposed_ = true;
        return false;
    }
    if (event->type() != QEvent::UpdateRequest || watched != window_) return false;
    if (request_) return true;
    if (!exposed_) return false;
    exposed_ = false;
    // The server answers requests in order: this one once the copy is done.
    request_ = xcb_get_input_focus(connection_).sequence;
    xcb_flush(connection_);
    held_.start();
    poll_.start(1, Qt::PreciseTimer, this);
    return true;
}

void DisplayFlushPacer::timerEvent(QTimerEvent* event) {
    if (event->timerId() != poll_.timerId()) return QObject::timerEvent(event);
    if (!request_) return;
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    const bool answered = xcb_poll_for_reply(connection_, *request_, &reply, &error) != 0;
    std::free(reply);
    std::free(error);
    if (!answered && held_.elapsed() < longestHoldMilliseconds) return;
    if (!answered) xcb_discard_reply(connection_, *request_);
    release();
}

void DisplayFlushPacer::release() {
    poll_.stop();
    request_.reset();
    // Qt posts no further update while the one it sent is unanswered: this
    // one paints everything marked dirty since.
    QCoreApplication::postEvent(window_, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
}

} // namespace orvanta::ui
