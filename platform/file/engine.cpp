/*
 * Answers two questions for the protected-file engine with fstat and lstat: how many names an open
 * file has, and whether a path is this user's private folder.
 */
#include "platform/file/engine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file/Faults.h"

namespace fl {

int LinkCount(int fd, uint64_t& links) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno;
    links = uint64_t(st.st_nlink);
    return 0;
}

int CheckPrivateFolder(const std::string& path) {
    if (int e = detail::CheckPath(path)) return e;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    // Mask 077 covers every group and other bit: mode 0700 passes, 0750 gives EACCES.
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return EACCES;
    return 0;
}

}  // namespace fl
