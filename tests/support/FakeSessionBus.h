#pragma once
// A private D-Bus session bus (dbus-run-session) running one fake service,
// a Python script that prints "READY" once its name is owned and then one
// line per call it records. Closing its input ends the bus.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QString>

namespace orvanta::test {

class FakeSessionBus {
public:
    explicit FakeSessionBus(const QString& script) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral("dbus-run-session"),
                       {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                        QStringLiteral("echo \"$DBUS_SESSION_BUS_ADDRESS\"; exec /usr/bin/python3 \"$0\""), script});
        address = readLine();
        ready = readLine() == QStringLiteral("READY");
    }
    ~FakeSessionBus() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(10'000)) {
            process_.kill();
            process_.waitForFinished(5'000);
        }
    }
    FakeSessionBus(const FakeSessionBus&) = delete;
    FakeSessionBus& operator=(const FakeSessionBus&) = delete;

    /// The next line the service prints, waiting at most `milliseconds`
    /// while this thread's events are still delivered.
    QString readLine(int milliseconds = 10'000) {
        QDeadlineTimer deadline(milliseconds);
        while (!process_.canReadLine() && !deadline.hasExpired()) {
            process_.waitForReadyRead(50);
            QCoreApplication::processEvents();
        }
        return QString::fromUtf8(process_.readLine()).trimmed();
    }

    /// The bus's address, for QDBusConnection::connectToBus or DBUS_SESSION_BUS_ADDRESS.
    QString address;
    /// Whether the service announced itself.
    bool ready = false;

private:
    QProcess process_;
};

} // namespace orvanta::test
