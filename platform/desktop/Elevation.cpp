#include "platform/desktop/Elevation.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include <QElapsedTimer>
#include <QProcess>

#include "platform/desktop/ChildProcess.h"

namespace {

// The launcher keeps the caller's working folder when given this option, which it knows
// from version 121 on; without it the program starts in the target user's home folder.
const char* const kKeepWorkFolder = "--keep-cwd";
constexpr int kKeepWorkFolderSince = 121;
// What `launcher --version` prints; empty when it does not run or end within
// LauncherVersionTimeoutMs. The window is served (idle) while it is asked.
std::string LauncherVersionText(const std::string& launcher, const std::function<void()>& idle) {
    QProcess process;
    process.setProgram(QString::fromStdString(launcher));
    process.setArguments({QStringLiteral("--version")});
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    QElapsedTimer clock;
    clock.start();
    bool ended = false;
    while (!(ended = process.waitForFinished(20)) && process.state() != QProcess::NotRunning &&
           clock.elapsed() < LauncherVersionTimeoutMs)
        if (idle) idle();
    if (!ended && process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return {};
    return process.readAllStandardOutput().left(256).toStdString();
}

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

int LauncherVersion(const std::string& text) {
    const std::string word = "version ";
    const size_t at = text.find(word);
    if (at == std::string::npos) return -1;
    size_t i = at + word.size();
    int version = 0;
    const size_t first = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && i - first < 9; ++i)
        version = version * 10 + (text[i] - '0');
    return i == first ? -1 : version;
}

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
    std::vector<std::string> argv{launcher, program};
    if (LauncherVersion(LauncherVersionText(launcher, idle)) >= kKeepWorkFolderSince)
        argv.insert(argv.begin() + 1, kKeepWorkFolder);
    const int rc = child->Start(argv, workFolder);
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
            const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
            result = code == 126 ? ElevationDismissedCode : code == 127 ? ElevationNotRunCode : 0;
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
