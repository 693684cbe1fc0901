// The entries of an open folder: every step takes the folder's descriptor and a single name,
// so that it acts in the folder that was opened and checked, whatever its path leads to now.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/file/Faults.h"
#include "platform/file/FileLayer.h"
#include "platform/file/Rename.h"

namespace fl {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A link met on the way is ELOOP, whichever way the system words it for an O_NOFOLLOW open.
int LinkError(int e) { return e == ENOTDIR || e == EMLINK ? ELOOP : e; }

// The path opened part by part, never through a link (for kernels without openat2).
int WalkWithoutLinks(const std::string& folder, int& fd) {
    int dir = ::open(folder[0] == '/' ? "/" : ".", kFolderFlags);
    if (dir < 0) return errno;
    size_t start = 0;
    while (start < folder.size()) {
        size_t end = folder.find('/', start);
        if (end == std::string::npos) end = folder.size();
        const std::string part = folder.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        struct stat st;
        if (::fstatat(dir, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            const int e = errno;
            ::close(dir);
            return e;
        }
        if (S_ISLNK(st.st_mode)) {
            ::close(dir);
            return ELOOP;
        }
        const int next = ::openat(dir, part.c_str(), kFolderFlags);
        const int e = errno;
        ::close(dir);
        if (next < 0) return LinkError(e);
        dir = next;
    }
    fd = dir;
    return 0;
}

}  // namespace

int OpenFolder(const std::string& folder, bool noLinks, int& fd) {
    fd = -1;
    if (folder.empty()) return ENOENT;
    if (int e = detail::CheckPath(folder)) return e;
    if (!noLinks) {
        const int f = ::open(folder.c_str(), kFolderFlags);
        if (f < 0) return LinkError(errno);
        fd = f;
        return 0;
    }
    open_how how{};
    how.flags = kFolderFlags;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long f = ::syscall(SYS_openat2, AT_FDCWD, folder.c_str(), &how, sizeof how);
    if (f >= 0) {
        fd = int(f);
        return 0;
    }
    const int e = errno;
    if (e != ENOSYS) return LinkError(e);
    return WalkWithoutLinks(folder, fd);
}

int OpenFolderAt(int dir, const std::string& name, int& fd) {
    fd = -1;
    if (int e = detail::CheckName(name)) return e;
    const int f = ::openat(dir, name.c_str(), kFolderFlags);
    if (f < 0) return LinkError(errno);
    fd = f;
    return 0;
}

int DeleteAt(int dir, const std::string& name) {
    if (int e = detail::CheckName(name)) return e;
    if (int e = detail::CheckFault(Op::Unlink)) return e;
    return ::unlinkat(dir, name.c_str(), 0) == 0 ? 0 : errno;
}

int RemoveFolderAt(int dir, const std::string& name) {
    if (int e = detail::CheckName(name)) return e;
    if (int e = detail::CheckFault(Op::Unlink)) return e;
    return ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

int MoveAt(int dir, const std::string& from, const std::string& to) {
    if (int e = detail::CheckName(from)) return e;
    if (int e = detail::CheckName(to)) return e;
    if (int e = detail::CheckFault(Op::Move)) return e;
    // No hard link on the way: a crash between the link and the removal of the old name would
    // leave one file under both names, and the recovery that these steps serve wipes a result
    // found under a hidden name.
    return detail::RenameNoReplaceAt(dir, from.c_str(), dir, to.c_str(), false);
}

int FsyncOpenFolder(int dir) {
    if (int e = detail::CheckFault(Op::Fsync)) return e;
    int r;
    detail::CountFsync();
    do r = ::fsync(dir); while (r != 0 && errno == EINTR);
    const int e = r == 0 ? 0 : errno;
    // Some file systems cannot sync a folder; their entries are then as safe as they get.
    return e == EINVAL || e == EROFS ? 0 : e;
}

int FolderNames(int dir, std::vector<std::string>& names) {
    names.clear();
    const int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return errno;
    DIR* d = ::fdopendir(copy);
    if (!d) {
        const int e = errno;
        ::close(copy);
        return e;
    }
    ::rewinddir(d);
    while (dirent* ent = ::readdir(d)) {
        const std::string name = ent->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    return 0;
}

}  // namespace fl
