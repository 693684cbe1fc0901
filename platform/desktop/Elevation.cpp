#include "platform/desktop/Elevation.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/desktop/ChildProcess.h"

namespace {

std::string& LauncherOverride() {
    static std::string path;
    return path;
}

// argv[0] of the running process pid as /proc shows it; empty when it cannot be read.
std::string FirstArgument(pid_t pid) {
    const std::string name = "/proc/" + std::to_string(pid) + "/cmdline";
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string out;
    char buf[512];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
        if (out.find('\0') != std::string::npos || out.size() > 8192) break;
    }
    close(fd);
    const size_t end = out.find('\0');
    return end == std::string::npos ? out : out.substr(0, end);
}

}  // namespace

std::string ElevationLauncher() {
    return LauncherOverride().empty() ? std::string("/usr/bin/pkexec") : LauncherOverride();
}

void SetElevationLauncherForTesting(const std::string& path) { LauncherOverride() = path; }

int StartElevated(const std::string& program, const std::string& workFolder,
                  const std::function<void()>& idle, int timeoutMs, int inheritFd) {
    if (program.empty() || program[0] != '/') return EINVAL;
    const std::string launcher = ElevationLauncher();
    if (access(launcher.c_str(), X_OK) != 0) return errno ? errno : ENOENT;
    // The launcher outlives this object when the program runs on after we closed.
    auto* child = new ChildProcess;
    if (inheritFd >= 0) child->Inherit(inheritFd);
    const int rc = child->Start({launcher, program}, workFolder);
    if (rc != 0) {
        delete child;
        return rc;
    }
    const pid_t pid = child->Pid();
    int waited = 0;
    int result = ETIMEDOUT;
    for (;;) {
        if (!child->Running()) {
            const int status = child->Status();
            const bool refused = WIFEXITED(status) &&
                                 (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127);
            result = refused ? EACCES : 0;
            delete child;
            return result;
        }
        // Once authorised, the launcher replaces itself with the program.
        const std::string first = FirstArgument(pid);
        if (!first.empty() && first != launcher) {
            result = 0;
            break;
        }
        if (waited >= timeoutMs) break;
        if (idle) idle();
        timespec ts{0, 20 * 1000000L};
        nanosleep(&ts, nullptr);
        waited += 20;
    }
    // Still running: left to itself; the destructor only reaps an ended child.
    delete child;
    return result;
}
