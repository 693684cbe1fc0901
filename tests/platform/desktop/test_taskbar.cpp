// Taskbar progress: the launcher-entry signals on a private session bus that the test starts.
#include "platform/desktop/TaskbarProgress.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QProcess>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Collects every launcher-entry "Update" signal on the bus.
class UpdateListener : public QObject {
    Q_OBJECT
public:
    std::vector<QDBusMessage> received;
public slots:
    void onUpdate(const QDBusMessage& message) { received.push_back(message); }
};

struct Update {
    QString uri;
    double progress = -1;
    bool visible = true;
    bool hasProgress = false, hasVisible = false;
};

Update Decode(const QDBusMessage& m) {
    Update u;
    const QList<QVariant> args = m.arguments();
    if (args.size() != 2)
        return u;
    u.uri = args.at(0).toString();
    const QVariantMap props = qdbus_cast<QVariantMap>(args.at(1));
    u.hasProgress = props.contains("progress") && props.value("progress").typeId() == QMetaType::Double;
    u.hasVisible = props.contains("progress-visible") &&
                   props.value("progress-visible").typeId() == QMetaType::Bool;
    u.progress = props.value("progress").toDouble();
    u.visible = props.value("progress-visible").toBool();
    return u;
}

class TaskbarTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        daemon_ = new QProcess;
        daemon_->start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        ASSERT_TRUE(daemon_->waitForStarted(10000));
        QByteArray line;
        QDeadlineTimer deadline(20000);
        while (!line.contains('\n') && !deadline.hasExpired()) {
            daemon_->waitForReadyRead(1000);
            line += daemon_->readAllStandardOutput();
        }
        address_ = QString::fromUtf8(line).trimmed();
        ASSERT_FALSE(address_.isEmpty()) << "dbus-daemon gave no address";
    }
    static void TearDownTestSuite() {
        QDBusConnection::disconnectFromBus("taskbar-sender");
        QDBusConnection::disconnectFromBus("taskbar-listener");
        daemon_->kill();
        daemon_->waitForFinished(10000);
        delete daemon_;
        daemon_ = nullptr;
    }

    void SetUp() override {
        ASSERT_FALSE(address_.isEmpty());
        listenerBus_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address_, "taskbar-listener"));
        ASSERT_TRUE(listenerBus_->isConnected());
        ASSERT_TRUE(listenerBus_->connect(QString(), QString(),
                                          "com.canonical.Unity.LauncherEntry", "Update",
                                          &listener_, SLOT(onUpdate(QDBusMessage))));
        senderBus_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address_, "taskbar-sender"));
        ASSERT_TRUE(senderBus_->isConnected());
        // The match rule is in place once a round trip to the bus has been made.
        listenerBus_->call(QDBusMessage::createMethodCall(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId"));
    }
    void TearDown() override {
        ReleaseTaskbarInterface();
        listenerBus_->disconnect(QString(), QString(), "com.canonical.Unity.LauncherEntry",
                                 "Update", &listener_, SLOT(onUpdate(QDBusMessage)));
    }

    // Waits until count signals have arrived; returns them decoded.
    std::vector<Update> WaitFor(size_t count) {
        QDeadlineTimer deadline(20000);
        while (listener_.received.size() < count && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        std::vector<Update> out;
        for (const QDBusMessage& m : listener_.received)
            out.push_back(Decode(m));
        return out;
    }

    static QProcess* daemon_;
    static QString address_;
    std::unique_ptr<QDBusConnection> listenerBus_, senderBus_;
    UpdateListener listener_;
};

QProcess* TaskbarTest::daemon_ = nullptr;
QString TaskbarTest::address_;

}  // namespace

TEST_F(TaskbarTest, ProgressValuesOnTheBus) {
    struct Case {
        int64_t done, total;
        double progress;
        bool visible;
    };
    // (No two in a row show the same: a repeat is not sent again.)
    const std::vector<Case> cases = {
        {50, 200, 0.25, true},
        {150, 100, 1.0, true},  // done above total shows total
        {0, 0, 0.0, false},     // no total: no progress, and no division
        {100, 100, 1.0, true},
        {7, -5, 0.0, false},
        {-3, 10, 0.0, true},
        {int64_t(1) << 40, int64_t(1) << 41, 0.5, true},
    };
    ObtainTaskbarInterface(*senderBus_);
    ASSERT_TRUE(TaskbarInterfaceAvailable());
    for (const Case& c : cases)
        SetTaskbarProgress(c.done, c.total);
    ClearTaskbarProgress();

    const std::vector<Update> got = WaitFor(cases.size() + 2);
    ASSERT_EQ(got.size(), cases.size() + 2);
    // Obtaining the interface clears the progress first; the last one is the clear again.
    for (size_t i : {size_t(0), got.size() - 1}) {
        EXPECT_TRUE(got[i].hasVisible && got[i].hasProgress) << i;
        EXPECT_FALSE(got[i].visible) << i;
        EXPECT_EQ(got[i].progress, 0.0) << i;
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        const Update& u = got[i + 1];
        SCOPED_TRACE(::testing::Message() << cases[i].done << " of " << cases[i].total);
        EXPECT_EQ(u.uri, "application://veltrocase.desktop");
        ASSERT_TRUE(u.hasProgress && u.hasVisible);
        EXPECT_TRUE(std::isfinite(u.progress));
        EXPECT_DOUBLE_EQ(u.progress, cases[i].progress);
        EXPECT_EQ(u.visible, cases[i].visible);
    }
    EXPECT_EQ(listener_.received.front().interface(), "com.canonical.Unity.LauncherEntry");
    EXPECT_EQ(listener_.received.front().member(), "Update");
}

// A run of many blocks reports each of them; the bus carries the progress a thousandth at a
// time, from 0 to the end, and the clear after it.
TEST_F(TaskbarTest, ARunOfManyBlocksSendsAThousandthAtATime) {
    ObtainTaskbarInterface(*senderBus_);
    const int64_t total = 200000;
    for (int64_t done = 0; done <= total; ++done)
        SetTaskbarProgress(done, total);
    ClearTaskbarProgress();
    QDeadlineTimer deadline(20000);
    auto over = [&] { return listener_.received.size() > 2 && !Decode(listener_.received.back()).visible; };
    while (!over() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(over());
    std::vector<Update> got;
    for (const QDBusMessage& m : listener_.received) got.push_back(Decode(m));
    // The clear of obtaining, 0, the thousandths, 1, the clear.
    EXPECT_LE(got.size(), 1003u);
    EXPECT_GE(got.size(), 1000u);
    EXPECT_DOUBLE_EQ(got[1].progress, 0.0);
    EXPECT_DOUBLE_EQ(got[got.size() - 2].progress, 1.0);
    // Each step a thousandth or more, but the last one, to the end.
    for (size_t i = 2; i + 1 < got.size(); ++i) {
        EXPECT_TRUE(got[i].visible);
        EXPECT_GT(got[i].progress, got[i - 1].progress) << i;
        if (i + 2 < got.size()) {
            EXPECT_GE(got[i].progress - got[i - 1].progress, 0.001 - 1e-12) << i;
        }
    }
}

TEST_F(TaskbarTest, WithoutABusNothingIsSent) {
    // The test program runs without a session bus address.
    ObtainTaskbarInterface();
    EXPECT_FALSE(TaskbarInterfaceAvailable());
    SetTaskbarProgress(5, 10);
    ClearTaskbarProgress();

    QDBusConnection none = QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "none");
    ObtainTaskbarInterface(none);
    EXPECT_FALSE(TaskbarInterfaceAvailable());
    SetTaskbarProgress(5, 10);

    // Released: the calls do nothing either.
    ObtainTaskbarInterface(*senderBus_);
    ReleaseTaskbarInterface();
    SetTaskbarProgress(5, 10);

    // Only the clear of the one real obtaining arrives, before this marker.
    ObtainTaskbarInterface(*senderBus_);
    SetTaskbarProgress(3, 4);
    const std::vector<Update> got = WaitFor(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_FALSE(got[0].visible);
    EXPECT_FALSE(got[1].visible);
    EXPECT_TRUE(got[2].visible);
    EXPECT_DOUBLE_EQ(got[2].progress, 0.75);
    QDBusConnection::disconnectFromBus("none");
}

#include "test_taskbar.moc"
