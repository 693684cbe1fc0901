/*
 * Starts a program directly with posix_spawn and tracks it by its process id. It polls waitpid
 * without blocking to learn when the program ends. Once Running reaps the child, it records the
 * status and sets ended_, after which no further waitpid is made. SetQuiet and Inherit take effect
 * only when called before Start.
 */
#include "platform/desktop/ChildProcess.h"

#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

ChildProcess::~ChildProcess() {
    // A child that is still running is left alone and stays unreaped.
    if (Started() && !ended_) Running();
}

int ChildProcess::Start(const std::vector<std::string>& argv, const std::string& workFolder) {
    if (Started()) return EBUSY;
    // posix_spawn does not search PATH, so a relative name is refused before any setup.
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') return EINVAL;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (int rc = posix_spawn_file_actions_init(&actions)) return rc;
    if (int rc = posix_spawnattr_init(&attr)) {
        posix_spawn_file_actions_destroy(&actions);
        return rc;
    }
    int rc = 0;
    // The first failing step leaves rc nonzero and skips every later step. Both objects are
    // destroyed either way before returning.
    if (!workFolder.empty()) rc = posix_spawn_file_actions_addchdir_np(&actions, workFolder.c_str());
    if (quiet_) {
        if (!rc) rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        for (int fd = 1; fd <= 2 && !rc; ++fd)
            rc = posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
    }
    // A descriptor duplicated onto itself loses its close-on-exec flag in the child.
    if (!rc && inherit_ >= 0) rc = posix_spawn_file_actions_adddup2(&actions, inherit_, inherit_);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    if (!rc) rc = posix_spawnattr_setsigmask(&attr, &none);
    if (!rc) rc = posix_spawnattr_setsigdefault(&attr, &all);
    if (!rc)
        rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                 POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    if (!rc) rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc) return rc;
    pid_ = pid;
    ended_ = false;
    status_ = 0;
    return 0;
}

bool ChildProcess::Running() {
    if (!Started() || ended_) return false;
    int status = 0;
    pid_t r;
    do {
        // With WNOHANG, waitpid returns 0 while the child runs; a call interrupted by a signal is
        // retried.
        r = waitpid(pid_, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
        ended_ = true;
        status_ = status;
        return false;
    }
    if (r < 0) {  // ECHILD: someone else reaped it
        ended_ = true;
        return false;
    }
    return true;
}

bool ChildProcess::WaitFor(int timeoutMs) {
    // Short polls: the caller keeps its window alive between calls.
    int waited = 0;
    while (Running()) {
        if (waited >= timeoutMs) return false;
        // Sleeps in steps of at most 10 ms. A timeout of 25 sleeps 10, 10 and 5, then returns
        // false if the child still runs. waited counts requested sleeps, not clock time.
        const int step = timeoutMs - waited < 10 ? timeoutMs - waited : 10;
        timespec ts{0, step * 1000000L};
        nanosleep(&ts, nullptr);
        waited += step;
    }
    return true;
}
