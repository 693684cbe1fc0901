/*
 * Asks the freedesktop file manager, over D-Bus, to show a properties window, on the session bus
 * or on a bus a test chose. FileManagerAvailable checks that the service name is owned now or can
 * be started by the bus. ShowItemProperties sends one blocking call and turns any failure into
 * text. The chosen bus lives in a function-local static until it is reset.
 */
#include "platform/desktop/FileManagerProperties.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <memory>

const char* const FileManagerService = "org.freedesktop.FileManager1";
const char* const FileManagerPath = "/org/freedesktop/FileManager1";
const char* const FileManagerInterface = "org.freedesktop.FileManager1";

namespace {

// A file manager answers at once; the window it opens is its own affair.
constexpr int kCallTimeoutMs = 10000;

// An empty pointer means the session bus is used; the static is built on first use and outlives
// every call.
std::unique_ptr<QDBusConnection>& ChosenBus() {
    static std::unique_ptr<QDBusConnection> bus;
    return bus;
}

}  // namespace

QDBusConnection FileManagerBus() {
    return ChosenBus() ? *ChosenBus() : QDBusConnection::sessionBus();
}

void SetFileManagerBus(const QDBusConnection& bus) {
    ChosenBus() = std::make_unique<QDBusConnection>(bus);
}

void ResetFileManagerBus() { ChosenBus().reset(); }

bool FileManagerAvailable() {
    QDBusConnection bus = FileManagerBus();
    // A connected bus can still lack an interface object, and both queries below need it.
    if (!bus.isConnected() || !bus.interface()) return false;
    const QString name = QString::fromLatin1(FileManagerService);
    const QDBusReply<bool> owned = bus.interface()->isServiceRegistered(name);
    // An invalid reply (the bus did not answer the query) falls through to the activation check
    // instead of failing here.
    if (owned.isValid() && owned.value()) return true;
    // A file manager that the bus starts on the first call (it is not running yet).
    const QDBusReply<QStringList> startable = bus.interface()->activatableServiceNames();
    return startable.isValid() && startable.value().contains(name);
}

bool ShowItemProperties(const QStringList& uris, const QString& startupId, QString& error) {
    error.clear();
    QDBusConnection bus = FileManagerBus();
    if (!bus.isConnected()) {
        error = bus.lastError().message();
        if (error.isEmpty()) error = QStringLiteral("No session bus");
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(FileManagerService), QString::fromLatin1(FileManagerPath),
        QString::fromLatin1(FileManagerInterface), QStringLiteral("ShowItemProperties"));
    call << uris << startupId;
    const QDBusMessage reply = bus.call(call, QDBus::BlockWithGui, kCallTimeoutMs);
    // Anything other than a plain reply, such as an error message or a timeout, counts as failure.
    if (reply.type() == QDBusMessage::ReplyMessage) return true;
    // The readable message comes first, then the error name, then a fixed text, so error is never
    // empty when false is returned.
    error = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
    if (error.isEmpty()) error = QStringLiteral("No answer from the file manager");
    return false;
}
