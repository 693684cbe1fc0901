/*
 * Turns SIGTERM, SIGINT and SIGHUP into a call on the GUI thread. The handler only writes a byte
 * into a socket pair. A QSocketNotifier on the other end drains it in the event loop and runs
 * close.
 */
#include "app/window/TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int gSignalPipe[2] = {-1, -1};

void OnSignal(int) {
    const char byte = 1;
    // errno is saved and restored, so the interrupted code does not see write's result.
    const int saved = errno;
    [[maybe_unused]] ssize_t n = write(gSignalPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

void CloseOnTerminationSignal(std::function<void()> close) {
    // A second call does nothing once the pair exists.
    if (gSignalPipe[0] >= 0) return;
    // If the pair cannot be made, no handler is installed and the signals keep their default
    // action.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, gSignalPipe) != 0)
        return;
    auto* notifier =
        new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [close] {
        char buf[16];
        // The non-blocking read end is drained until empty, so the notifier does not fire again
        // for bytes already seen.
        while (read(gSignalPipe[0], buf, sizeof buf) > 0) {
        }
        close();
    });
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART lets system calls interrupted by the signal resume instead of failing.
    sa.sa_flags = SA_RESTART;
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &sa, nullptr);
}
