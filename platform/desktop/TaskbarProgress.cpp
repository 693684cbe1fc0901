#include "platform/desktop/TaskbarProgress.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

#include <cmath>
#include <memory>

namespace {

// The bus the launcher listens on; none until obtained, or when there is no session bus.
std::unique_ptr<QDBusConnection>& Bus() {
    static std::unique_ptr<QDBusConnection> bus;
    return bus;
}

// What the launcher was last sent. A run reports its progress at every 32 KiB block; the
// launcher is sent a new fraction only when it differs from the last one by a thousandth or
// more, reaches an end, or the display is shown or hidden, so that a large file does not
// flood the bus.
struct Sent {
    bool any = false;
    double progress = 0.0;
    bool visible = false;
};

Sent& LastSent() {
    static Sent sent;
    return sent;
}

constexpr double SendStep = 0.001;

void SendUpdate(double progress, bool visible, bool always = false) {
    auto& bus = Bus();
    if (!bus || !bus->isConnected())
        return;
    Sent& last = LastSent();
    const bool end = progress == 0.0 || progress == 1.0;
    if (!always && last.any && last.visible == visible &&
        (progress == last.progress || (!end && std::abs(progress - last.progress) < SendStep)))
        return;
    last = {true, progress, visible};
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/com/canonical/unity/launcherentry/veltrocase"),
        QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    QVariantMap properties;
    properties.insert(QStringLiteral("progress"), progress);
    properties.insert(QStringLiteral("progress-visible"), visible);
    signal << TaskbarAppUri() << properties;
    bus->send(signal);
}

}  // namespace

QString TaskbarAppUri() { return QStringLiteral("application://veltrocase.desktop"); }

void ObtainTaskbarInterface() { ObtainTaskbarInterface(QDBusConnection::sessionBus()); }

void ObtainTaskbarInterface(const QDBusConnection& bus) {
    if (!bus.isConnected()) {
        Bus().reset();
        return;
    }
    Bus() = std::make_unique<QDBusConnection>(bus);
    ClearTaskbarProgress();
}

void ReleaseTaskbarInterface() { Bus().reset(); }

bool TaskbarInterfaceAvailable() { return Bus() && Bus()->isConnected(); }

void SetTaskbarProgress(int64_t done, int64_t total) {
    if (!TaskbarInterfaceAvailable())
        return;
    if (total <= 0) {
        SendUpdate(0.0, false);
        return;
    }
    const int64_t shown = done < 0 ? 0 : (done > total ? total : done);
    SendUpdate(double(shown) / double(total), true);
}

void ClearTaskbarProgress() { SendUpdate(0.0, false, true); }
