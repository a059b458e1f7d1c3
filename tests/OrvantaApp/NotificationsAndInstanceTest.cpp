// Notifications over a real session bus (a private dbus-run-session bus with
// a fake notification service) and the one-process-per-user guard.
#include <QDBusConnection>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QProcess>
#include <QUuid>

#include <atomic>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "AppTestSupport.h"
#include "FakeSessionBus.h"
#include "OrvantaApp/BundledUserNotificationDeliverer.h"
#include "OrvantaApp/SingleInstance.h"

namespace orvanta::test {
namespace {

// The title deliberately holds a "<" while the body is left to the caller, so a test can compare
// how each of the two fields reaches the service.
duvi::StorageWatchAlert lowSpaceAlert(const std::string& body) {
    duvi::StorageWatchAlert alert;
    alert.identifier = "kestrune.duvi.lowSpace.warningUnder20GB";
    alert.title = "Kestrune Dova — Low Space Warning (<20 GB)";
    alert.body = body;
    alert.kind = duvi::StorageWatchAlertKind::lowSpace(duvi::LowSpaceSeverity::warningUnder20GB);
    return alert;
}

/// A private session bus with the fake notification service on it.
class FakeNotificationBus final : public FakeSessionBus {
public:
    FakeNotificationBus() : FakeSessionBus(QStringLiteral(DUVI_FIXTURES_DIR "/../OrvantaApp/fake_notifications.py")) {}
};

TEST(NotificationDelivery, PackagedApplicationNotifiesTheServiceAndUnpackagedOneDropsTheAlert) {
    FakeNotificationBus bus;
    ASSERT_TRUE(bus.ready) << "the fake notification service did not start";
    const QDBusConnection connection = QDBusConnection::connectToBus(bus.address, QStringLiteral("notify-test"));
    ASSERT_TRUE(connection.isConnected());

    // Both deliverers share one connection and differ only in the predicate they are given. The
    // one that must stay silent goes first, so a call it sent by mistake would be the line read
    // below.
    BundledUserNotificationDeliverer unpackaged([] { return false; }, connection);
    unpackaged.deliver(lowSpaceAlert("dropped"));
    BundledUserNotificationDeliverer packaged([] { return true; }, connection);
    packaged.deliver(lowSpaceAlert("Only 12 GB free on \"Data\" <fast> & more"));

    // Calls on one connection arrive in order: the first one the fake reports is the packaged one.
    const QJsonObject call = QJsonDocument::fromJson(bus.readLine().toUtf8()).object();
    EXPECT_EQ(call.value("app_name").toString(), QStringLiteral("Kestrune Dova"));
    EXPECT_EQ(call.value("summary").toString(), QStringLiteral("Kestrune Dova — Low Space Warning (<20 GB)"));
    // Only "<", ">" and "&" turn into entities; the quotes around Data stay as they are. The
    // summary above keeps its raw "<20 GB", so escaping applies to the body alone.
    EXPECT_EQ(call.value("body").toString(), QStringLiteral("Only 12 GB free on \"Data\" &lt;fast&gt; &amp; more"));
    // In the desktop notification protocol a zero here means that no earlier notification is
    // replaced.
    EXPECT_EQ(call.value("replaces_id").toInt(), 0);
    QDBusConnection::disconnectFromBus(QStringLiteral("notify-test"));
}

TEST(NotificationDelivery, WithoutABusDeliveryReturnsQuietly) {
    // The socket path does not exist, so Qt hands back a connection object that is not connected.
    // The test has no expectation after deliver(): it passes when that call returns without a
    // crash.
    const QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("no-bus"));
    ASSERT_FALSE(none.isConnected());
    BundledUserNotificationDeliverer deliverer([] { return true; }, none);
    deliverer.deliver(lowSpaceAlert("nobody listens"));
    QDBusConnection::disconnectFromBus(QStringLiteral("no-bus"));
}

TEST(NotificationDelivery, BodyMarkupIsEscaped) {
    // The ampersands of the new entities must not be escaped a second time: "<" ends as "&lt;",
    // not as "&amp;lt;".
    EXPECT_EQ(BundledUserNotificationDeliverer::escapedBody(QStringLiteral("a<b>&c")), QStringLiteral("a&lt;b&gt;&amp;c"));
    EXPECT_EQ(BundledUserNotificationDeliverer::escapedBody(QStringLiteral("plain \"text\"")), QStringLiteral("plain \"text\""));
}

// A fresh name for each test keeps its instances apart from those of other tests and from a
// running application.
QString uniqueName() {
    return QStringLiteral("com.kestrune.duvi.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

/// Sends a reopen request from another thread, as a second process would.
bool reopenFromAnotherThread(const QString& name, std::atomic<int>& result) {
    // The request blocks its thread until an answer or the 10 second limit, so it must not run on
    // the thread of the instance that has to answer.
    std::thread sender([&] {
        SingleInstance second(name);
        // The caller must pass in -1, which stands for "still pending"; 1 means answered and 0
        // means failed. With any other start value the wait below would end at once.
        result = second.sendReopenRequest(10'000) ? 1 : 0;
    });
    const bool answered = waitUntil([&] { return result.load() >= 0; });
    // Joined even when the wait failed: destroying a joinable thread ends the process, and the
    // lambda still refers to the caller's name and result.
    sender.join();
    return answered;
}

TEST(SingleInstanceTest, SecondStartAsksTheFirstToReopenAndIsAnswered) {
    const QString name = uniqueName();
    SingleInstance first(name);
    ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
    ASSERT_TRUE(first.isListening());
    SingleInstance second(name);
    EXPECT_EQ(second.claim(), SingleInstance::Role::secondary);

    int reopens = 0;
    // Connected before the request goes out, so the single expected signal cannot be missed.
    QObject::connect(&first, &SingleInstance::reopenRequested, [&] { ++reopens; });
    std::atomic<int> result{-1};
    ASSERT_TRUE(reopenFromAnotherThread(name, result));
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(reopens, 1);
}

TEST(SingleInstanceTest, StaleSocketOfAnEndedProcessIsTakenOver) {
    const QString name = uniqueName();
    // A socket file nobody listens on, as a crashed process leaves it.
    const std::string path = QDir::temp().filePath(name).toStdString();
    // bind() creates the socket file and close() does not remove it, which leaves a path that
    // exists but refuses connections.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(path)));

    SingleInstance first(name);
    ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
    EXPECT_TRUE(first.isListening());
    // Being primary is not enough after a takeover: a full request and answer shows that the new
    // socket can be reached under the same name.
    int reopens = 0;
    QObject::connect(&first, &SingleInstance::reopenRequested, [&] { ++reopens; });
    std::atomic<int> result{-1};
    ASSERT_TRUE(reopenFromAnotherThread(name, result));
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(reopens, 1);
}

TEST(SingleInstanceTest, NobodyAnsweringMeansFailure) {
    const QString name = uniqueName();
    SingleInstance lone(name);
    // Nobody claimed the name, so the request has to report false; 300 ms limits how long it may
    // try.
    EXPECT_FALSE(lone.sendReopenRequest(300));
}

} // namespace
} // namespace orvanta::test
