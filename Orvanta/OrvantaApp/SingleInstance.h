#pragma once
// Keeps the application to one process per user. The first process holds a
// lock file and listens on a local socket named after the bundle identifier
// and the user id; a later start finds the lock taken, asks the running
// process to show its main window and ends. The lock belongs to a live
// process only (a crashed holder's lock and socket are taken over), so two
// processes never open the same stores.
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

namespace orvanta {

class SingleInstance final : public QObject {
    Q_OBJECT
public:
    enum class Role { primary, secondary };

    /// `name` is the socket's name; the lock file sits beside the socket in
    /// the temporary folder. Empty: "com.kestrune.duvi.<uid>".
    explicit SingleInstance(QString name = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    static QString defaultName();

    /// Primary: this process holds the lock and listens (a stale socket is
    /// removed first). Secondary: another live process holds it.
    Role claim();
    /// Secondary only: asks the running process to reopen its main window and
    /// waits for its answer; false when none answered within `timeoutMs`.
    bool sendReopenRequest(int timeoutMs = 10'000);

    const QString& name() const { return name_; }
    QString lockFilePath() const;
    bool isListening() const { return server_ && server_->isListening(); }

    static constexpr const char* reopenRequest = "reopen\n";
    static constexpr const char* reopenAnswer = "ok\n";

signals:
    /// A later start asked for the main window.
    void reopenRequested();

private:
    void acceptConnections();

    QString name_;
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<QLocalServer> server_;
};

} // namespace orvanta
