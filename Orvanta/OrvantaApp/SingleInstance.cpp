/*
 * The lock file decides the role; the local socket only carries the reopen exchange. claim comes
 * first: in the primary it also starts the server whose connections acceptConnections answers, one
 * reply line per request line. A secondary then calls sendReopenRequest, which blocks until that
 * reply or the deadline.
 */
#include "OrvantaApp/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QThread>

#include <unistd.h>

namespace orvanta {

SingleInstance::SingleInstance(QString name, QObject* parent) : QObject(parent), name_(std::move(name)) {
    if (name_.isEmpty()) name_ = defaultName();
}

SingleInstance::~SingleInstance() {
    // Members are destroyed in reverse order, so the lock is released last, after the server has
    // stopped listening.
    if (server_) server_->close();
}

QString SingleInstance::defaultName() {
    return QStringLiteral("com.kestrune.duvi.") + QString::number(static_cast<qulonglong>(::getuid()));
}

QString SingleInstance::lockFilePath() const { return QDir::temp().filePath(name_ + QStringLiteral(".lock")); }

SingleInstance::Role SingleInstance::claim() {
    lock_ = std::make_unique<QLockFile>(lockFilePath());
    // Only a dead holder's lock is stale, however old it is.
    lock_->setStaleLockTime(0);
    if (!lock_->tryLock(0)) {
        lock_.reset();
        return Role::secondary;
    }
    // A socket left by a process that ended without closing it answers no one.
    QLocalServer::removeServer(name_);
    server_ = std::make_unique<QLocalServer>();
    // Must precede listen, which creates the socket with these access rights.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    // A failure here keeps the primary role, since the lock is already held; isListening then
    // returns false.
    if (!server_->listen(name_)) {
        qWarning("Kestrune Dova: cannot listen for reopen requests: %s", qPrintable(server_->errorString()));
    }
    return Role::primary;
}

void SingleInstance::acceptConnections() {
    // One signal can stand for several waiting connections, so the queue is drained.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Data may arrive as half a line or as several; an incomplete line stays buffered
            // until the next readyRead.
            while (socket->canReadLine()) {
                if (socket->readLine() == QByteArray(reopenRequest)) {
                    emit reopenRequested();
                    socket->write(reopenAnswer);
                    socket->flush();
                }
            }
        });
    }
}

bool SingleInstance::sendReopenRequest(int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    // The running process may still be starting up before it listens.
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(name_);
        // The wait is capped at 1000 ms per attempt and never below 1: with 4000 ms left it is
        // 1000, with 300 left it is 300.
        if (socket.waitForConnected(static_cast<int>(qMin<qint64>(1000, qMax<qint64>(1, deadline.remainingTime()))))) {
            socket.write(reopenRequest);
            if (!socket.waitForBytesWritten(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())))) return false;
            QByteArray answer;
            // The answer can come in pieces, so they are joined up to the newline.
            while (!answer.endsWith('\n') && !deadline.hasExpired()) {
                if (!socket.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())))) break;
                answer += socket.readAll();
            }
            return answer == QByteArray(reopenAnswer);
        }
        // A refused connection can fail at once; the pause keeps the retries from spinning.
        QThread::msleep(100);
    }
    return false;
}

} // namespace orvanta
