/*
 * Reports progress to the desktop launcher by sending the Unity LauncherEntry "Update" D-Bus
 * signal for this application's desktop entry. The connection lives in a function-local static
 * that ObtainTaskbarInterface fills and ReleaseTaskbarInterface empties; until it is filled, every
 * update is dropped without error.
 */
#include "app/inplace/TaskbarProgress.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

#include <memory>

namespace {

// The bus the launcher listens on; none until obtained, or when there is no session bus.
std::unique_ptr<QDBusConnection>& Bus() {
    static std::unique_ptr<QDBusConnection> bus;
    return bus;
}

void SendUpdate(double progress, bool visible) {
    auto& bus = Bus();
    if (!bus || !bus->isConnected())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/com/canonical/unity/launcherentry/veltrocase"),
        QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    QVariantMap properties;
    properties.insert(QStringLiteral("progress"), progress);
    properties.insert(QStringLiteral("progress-visible"), visible);
    // The interface expects the application URI first, then the property map.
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
    // Hides any bar at once, so nothing shows until progress is set.
    ClearTaskbarProgress();
}

void ReleaseTaskbarInterface() { Bus().reset(); }

bool TaskbarInterfaceAvailable() { return Bus() && Bus()->isConnected(); }

void SetTaskbarProgress(int64_t done, int64_t total) {
    if (!TaskbarInterfaceAvailable())
        return;
    // A total of zero or less would divide by zero, so the bar is hidden instead.
    if (total <= 0) {
        SendUpdate(0.0, false);
        return;
    }
    // Clamped into 0..total: done 150 of 100 sends 1.0, done -5 sends 0.0.
    const int64_t shown = done < 0 ? 0 : (done > total ? total : done);
    SendUpdate(double(shown) / double(total), true);
}

void ClearTaskbarProgress() { SendUpdate(0.0, false); }
