/*
 * Lists the current user's other processes that have the given file open, by comparing the device
 * and inode of every numbered entry in each /proc/<pid>/fd folder with those of the file. A
 * process is passed over when it belongs to someone else or its fd folder cannot be opened or
 * listed, and pids come out in the order /proc lists them.
 */
#include "platform/desktop/FileHolders.h"

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// True only for a non-empty run of decimal digits, so ".", ".." and the non-numeric entries of
// /proc and of an fd folder are skipped.
bool AllDigits(const char* s) {
    if (!*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

}  // namespace

std::vector<pid_t> ProcessesHoldingFile(const std::string& path) {
    std::vector<pid_t> out;
    struct stat target;
    if (stat(path.c_str(), &target) != 0) return out;
    const uid_t me = getuid();
    const pid_t self = getpid();
    DIR* proc = opendir("/proc");
    if (!proc) return out;
    while (dirent* e = readdir(proc)) {
        if (!AllDigits(e->d_name)) continue;
        const pid_t pid = static_cast<pid_t>(std::atol(e->d_name));
        if (pid == self) continue;
        struct stat ps;
        // The /proc/<pid> folder's owner is compared with the real uid, so other users' processes
        // are dropped before their fd folder is even tried.
        if (fstatat(dirfd(proc), e->d_name, &ps, 0) != 0 || ps.st_uid != me) continue;
        const std::string fdPath = std::string("/proc/") + e->d_name + "/fd";
        const int fdDir = open(fdPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fdDir < 0) continue;
        DIR* fds = fdopendir(fdDir);
        if (!fds) {
            close(fdDir);
            continue;
        }
        bool holds = false;
        while (dirent* f = readdir(fds)) {
            if (!AllDigits(f->d_name)) continue;
            struct stat fs;
            // Following the descriptor's link gives the open file itself.
            if (fstatat(dirfd(fds), f->d_name, &fs, 0) == 0 && fs.st_dev == target.st_dev &&
                fs.st_ino == target.st_ino) {
                // One matching descriptor is enough; the rest of this process's descriptors are
                // not read, so each pid is listed at most once.
                holds = true;
                break;
            }
        }
        closedir(fds);
        if (holds) out.push_back(pid);
    }
    closedir(proc);
    return out;
}
