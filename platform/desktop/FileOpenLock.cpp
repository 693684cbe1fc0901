#include "platform/desktop/FileOpenLock.h"

#include <dirent.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

bool Digits(const std::string& s, size_t from, size_t to) {
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

}  // namespace

bool FileOpenLock::IsLockFileName(const std::string& name) {
    static const std::string head = "open-", tail = ".lock";
    if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const size_t end = name.size() - tail.size();
    const size_t dash = name.find('-', head.size());
    return dash != std::string::npos && dash < end && Digits(name, head.size(), dash) &&
           Digits(name, dash + 1, end);
}

int FileOpenLock::Acquire(const std::string& file, const std::string& folder) {
    if (Held()) return EBUSY;
    struct stat target;
    if (stat(file.c_str(), &target) != 0) return errno;
    if (folder.empty()) return EACCES;
    const std::string path = folder + "/open-" + std::to_string(target.st_dev) + "-" +
                             std::to_string(target.st_ino) + ".lock";
    for (int attempt = 0; attempt < 10; ++attempt) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return errno;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int e = errno;
            close(fd);
            return e == EWOULDBLOCK ? EBUSY : e;
        }
        // The holder before us (or a clean-up of stale locks) may have removed the name after
        // we opened it: the lock only counts when the name still leads to the file we locked.
        struct stat a, b;
        if (fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
            a.st_ino == b.st_ino) {
            fd_ = fd;
            path_ = path;
            return 0;
        }
        close(fd);
    }
    return EBUSY;
}

void FileOpenLock::Release() {
    if (!Held()) return;
    unlink(path_.c_str());
    close(fd_);
    fd_ = -1;
    path_.clear();
}

void FileOpenLock::RemoveStaleLocks(const std::string& folder) {
    if (folder.empty()) return;
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return;
    std::vector<std::string> names;
    if (DIR* d = fdopendir(dup(dir))) {
        while (dirent* ent = readdir(d))
            if (IsLockFileName(ent->d_name)) names.push_back(ent->d_name);
        closedir(d);
    }
    for (const std::string& name : names) {
        const int fd = openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) continue;
        struct stat a, b;
        // A lock that can be taken belongs to no running cycle. The name goes only while it
        // still leads to the file locked here: a cycle that opened it meanwhile finds the name
        // gone once it has the lock, and makes a new one.
        if (fstat(fd, &a) == 0 && S_ISREG(a.st_mode) && a.st_uid == geteuid() &&
            flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            fstatat(dir, name.c_str(), &b, AT_SYMLINK_NOFOLLOW) == 0 && a.st_dev == b.st_dev &&
            a.st_ino == b.st_ino)
            unlinkat(dir, name.c_str(), 0);
        close(fd);
    }
    close(dir);
}
