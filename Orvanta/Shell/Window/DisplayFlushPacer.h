#pragma once
// Keeps a window's repaints from waiting on the X server right after an expose.
//
// An expose paints the whole window into Qt's shared image and asks the server
// to copy it onto the screen. Before Qt paints into pixels the server may
// still be reading, it waits for the server. Right after the window is shown
// that copy takes the server tens of milliseconds (its first read of a new
// image), so the first repaint after an expose, however small, stopped the
// GUI thread that long. Instead, that repaint sends a request of its own and
// is held, with any repaint asked for meanwhile, until the server has answered
// it, which it does only once the copy is done. The event loop runs on
// meanwhile, and the held repaint then finds the server idle. Nothing is held
// for longer than `longestHoldMilliseconds`.
#include <QBasicTimer>
#include <QElapsedTimer>
#include <QObject>

#include <optional>

class QWidget;
struct xcb_connection_t;

namespace orvanta::ui {

class DisplayFlushPacer final : public QObject {
    Q_OBJECT
public:
    static constexpr int longestHoldMilliseconds = 250;

    /// Paces the repaints of the top-level `window`, whose native window must
    /// exist. Does nothing unless the platform is xcb.
    explicit DisplayFlushPacer(QWidget* window);
    ~DisplayFlushPacer() override;

    /// Whether repaints are being held now.
    bool holding() const { return request_.has_value(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void release();

    QWidget* window_;
    xcb_connection_t* connection_ = nullptr;
    /// A whole-window paint was flushed and no repaint has come since.
    bool exposed_ = false;
    /// The request the server answers once it has done what came before it;
    /// while it is out, a repaint is held.
    std::optional<unsigned int> request_;
    QBasicTimer poll_;
    QElapsedTimer held_;
};

} // namespace orvanta::ui
