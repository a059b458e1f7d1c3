#pragma once
// The one operation through which the application hands a storage-watch alert
// to the user. The desktop application implements it on the freedesktop
// notification service and drops every alert outside the packaged
// application (AppBundleRuntime); tests plug in a recorder.
#include "Monitoring/StorageWatchAlert.h"

namespace duvi {

class UserNotificationDelivering {
public:
    virtual ~UserNotificationDelivering() = default;
    /// Returns at once and raises nothing; an implementation may drop the alert.
    virtual void deliver(const StorageWatchAlert& alert) = 0;
};

} // namespace duvi
