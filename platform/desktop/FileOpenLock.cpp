#include "platform/desktop/FileOpenLock.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsAbsoluteFolder(const char* p) {
    struct stat st;
    return p && p[0] == '/' && stat(p, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string FileOpenLock::LockFolder() {
    std::string folder;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (IsAbsoluteFolder(runtime)) {
        folder = std::string(runtime) + "/veltrocase";
    } else {
        const char* tmp = std::getenv("TMPDIR");
        folder = std::string(IsAbsoluteFolder(tmp) ? tmp : "/tmp") + "/veltrocase-" +
                 std::to_string(getuid());
    }
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    // Only a folder of our own, never a link planted in a shared temporary folder.
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
        return {};
    return folder;
}

int FileOpenLock::Acquire(const std::string& file) {
    if (Held()) return EBUSY;
    struct stat target;
    if (stat(file.c_str(), &target) != 0) return errno;
    const std::string folder = LockFolder();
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
        // The holder before us may have removed the name after we opened it: the lock only
        // counts when the name still leads to the file we locked.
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
