/*
 * Turns one alert into one Notify call on the bus. A delivery must pass the packaging check and
 * then the connection check before any message is built, and failing either drops the alert
 * silently.
 */
#include "OrvantaApp/BundledUserNotificationDeliverer.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>

#include "Monitoring/AppBundleRuntime.h"
#include "Shell/DisplayName.h"

namespace orvanta {

BundledUserNotificationDeliverer::BundledUserNotificationDeliverer(std::function<bool()> isPackaged,
                                                                   std::optional<QDBusConnection> connection)
    : isPackaged_(std::move(isPackaged)), connection_(std::move(connection)) {
    // From here on the predicate can be called without a test; calling an empty std::function
    // would throw.
    if (!isPackaged_) isPackaged_ = [] { return duvi::AppBundleRuntime::isRunningPackagedApp(); };
}

QString BundledUserNotificationDeliverer::escapedBody(const QString& body) {
    QString escaped;
    escaped.reserve(body.size());
    // A single pass over the source, so the ampersand of an entity just written is not escaped
    // again.
    for (const QChar c : body) {
        if (c == u'&') escaped += QStringLiteral("&amp;");
        else if (c == u'<') escaped += QStringLiteral("&lt;");
        else if (c == u'>') escaped += QStringLiteral("&gt;");
        else escaped += c;
    }
    return escaped;
}

void BundledUserNotificationDeliverer::deliver(const duvi::StorageWatchAlert& alert) {
    if (!isPackaged_()) return;
    // Opened at the first alert that passes the check above, then kept for later ones.
    if (!connection_) connection_ = QDBusConnection::sessionBus();
    if (!connection_->isConnected()) return;

    // The casts matter because D-Bus matches argument types: an unsigned id, where 0 replaces no
    // earlier notification, and a signed timeout, where -1 leaves the duration to the server.
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(serviceName), QString::fromLatin1(objectPath),
                                                       QString::fromLatin1(serviceName), QStringLiteral("Notify"));
    // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
    call << QString::fromLatin1(applicationName) << static_cast<uint>(0) << QStringLiteral("drive-harddisk")
         << QString::fromStdString(alert.title) << escapedBody(displayName(alert.body)) << QStringList()
         << QVariantMap() << static_cast<int>(-1);
    // Fire and forget: without the service the error answer arrives later and is dropped.
    connection_->asyncCall(call);
}

} // namespace orvanta
