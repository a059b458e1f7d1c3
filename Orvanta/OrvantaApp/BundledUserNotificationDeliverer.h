#pragma once
// Hands storage-watch alerts to the desktop's notification service
// (org.freedesktop.Notifications over the session bus). Only the packaged
// application notifies: a development build or a bare executable drops every
// alert. The call is sent asynchronously and its answer ignored, so a missing
// bus, a missing service or a slow one never holds up the caller.
#include <QDBusConnection>
#include <QString>

#include <functional>
#include <optional>

#include "Monitoring/UserNotificationDelivering.h"

namespace orvanta {

class BundledUserNotificationDeliverer final : public duvi::UserNotificationDelivering {
public:
    /// `isPackaged` decides per alert whether this is the packaged application
    /// (empty: AppBundleRuntime::isRunningPackagedApp); `connection` is the bus
    /// to use (absent: the session bus, connected at the first alert).
    explicit BundledUserNotificationDeliverer(std::function<bool()> isPackaged = {},
                                              std::optional<QDBusConnection> connection = std::nullopt);

    void deliver(const duvi::StorageWatchAlert& alert) override;

    static constexpr const char* applicationName = "Kestrune Dova";
    static constexpr const char* serviceName = "org.freedesktop.Notifications";
    static constexpr const char* objectPath = "/org/freedesktop/Notifications";

    /// `&`, `<` and `>` as entities: servers may read the body as markup.
    static QString escapedBody(const QString& body);

private:
    std::function<bool()> isPackaged_;
    std::optional<QDBusConnection> connection_;
};

} // namespace orvanta
