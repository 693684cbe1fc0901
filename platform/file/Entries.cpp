// Names and directory entries: delete, attribute reset, existence, entry information,
// times, folder fsync.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/file/Faults.h"
#include "platform/file/FileLayer.h"

namespace fl {

int DeleteFile(const std::string& path) {
    if (int e = detail::CheckPath(path)) return e;
    if (int e = detail::CheckFault(Op::Unlink)) return e;
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int ResetAttributes(const std::string& path) {
    if (int e = detail::CheckPath(path)) return e;
    if (int e = detail::CheckFault(Op::Attributes)) return e;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return 0;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    if (st.st_mode & S_IWUSR) return 0;
    mode_t mode = (st.st_mode & 07777) | S_IWUSR;
    if (::fchmodat(AT_FDCWD, path.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0) return 0;
    int e = errno;
    if (e != ENOTSUP && e != ENOSYS) return e;
    // No-follow mode changes are not available here: open the file itself instead.
    int f = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (f < 0) return errno;
    struct stat fs;
    e = 0;
    if (::fstat(f, &fs) != 0) e = errno;
    else if (!S_ISREG(fs.st_mode)) e = EINVAL;
    else if (::fchmod(f, mode) != 0) e = errno;
    ::close(f);
    return e;
}

bool FileExists(const std::string& path) {
    struct stat st;
    return detail::CheckPath(path) == 0 && ::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool EntryExists(const std::string& path) {
    struct stat st;
    return detail::CheckPath(path) == 0 && ::lstat(path.c_str(), &st) == 0;
}

namespace {

void Describe(const struct stat& st, EntryInfo& info) {
    info.Size = static_cast<int64_t>(st.st_size);
    info.ModifiedSec = st.st_mtim.tv_sec;
    info.ModifiedNsec = st.st_mtim.tv_nsec;
    info.AccessedSec = st.st_atim.tv_sec;
    info.AccessedNsec = st.st_atim.tv_nsec;
    info.ChangedSec = st.st_ctim.tv_sec;
    info.ChangedNsec = st.st_ctim.tv_nsec;
    info.Mode = st.st_mode;
    info.Device = static_cast<uint64_t>(st.st_dev);
    info.Inode = static_cast<uint64_t>(st.st_ino);
    info.Links = static_cast<uint64_t>(st.st_nlink);
    info.Owner = static_cast<uint32_t>(st.st_uid);
    info.IsRegular = S_ISREG(st.st_mode);
    info.IsFolder = S_ISDIR(st.st_mode);
    info.IsSymlink = S_ISLNK(st.st_mode);
}

}  // namespace

int GetEntryInfo(const std::string& path, EntryInfo& info) {
    info = EntryInfo{};
    if (int e = detail::CheckPath(path)) return e;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno;
    Describe(st, info);
    return 0;
}

int GetEntryInfoAt(int dir, const std::string& name, EntryInfo& info) {
    info = EntryInfo{};
    if (int e = detail::CheckName(name)) return e;
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    Describe(st, info);
    return 0;
}

int GetOpenFileInfo(int fd, EntryInfo& info) {
    info = EntryInfo{};
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno;
    Describe(st, info);
    return 0;
}

long NameLimit(const std::string& folder) {
    if (detail::CheckPath(folder) != 0) return 255;
    errno = 0;
    const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? limit : 255;
}

int CheckPrivateFolder(const std::string& path) {
    if (int e = detail::CheckPath(path)) return e;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return EACCES;
    return 0;
}

namespace {

// A folder on the way to a trusted folder: owned by this user or by root, and closed to
// changes by others, unless root owns it and its sticky bit keeps others' entries apart.
bool TrustedOnTheWay(const struct stat& st) {
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return false;
    if ((st.st_mode & 022) == 0) return true;
    return st.st_uid == 0 && (st.st_mode & S_ISVTX) != 0;
}

}  // namespace

int CheckTrustedFolder(const std::string& path, std::string* real) {
    if (path.empty()) return ENOENT;
    // The folder itself as named (never a link), then the whole way to it as the system walks it.
    if (int e = CheckPrivateFolder(path)) return e;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return errno;
    const std::string full = resolved;
    std::free(resolved);
    // Every folder from the root down, looked at itself: a link met now (swapped in after the
    // resolution) is refused.
    for (std::size_t end = 0;; end = full.find('/', end + 1)) {
        const bool last = end == std::string::npos;
        const std::string part = last ? full : full.substr(0, end == 0 ? 1 : end);
        struct stat st;
        if (::lstat(part.c_str(), &st) != 0) return errno;
        if (S_ISLNK(st.st_mode)) return ELOOP;
        if (!S_ISDIR(st.st_mode)) return ENOTDIR;
        if (last) {
            if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return EACCES;
            break;
        }
        if (!TrustedOnTheWay(st)) return EACCES;
    }
    if (real) *real = full;
    return 0;
}

int SetOpenFilePermissions(int fd, mode_t mode) {
    if (int e = detail::CheckFault(Op::Attributes)) return e;
    return ::fchmod(fd, mode & 07777) == 0 ? 0 : errno;
}

int SetModifiedTime(const std::string& path, int64_t sec, int64_t nsec) {
    if (int e = detail::CheckPath(path)) return e;
    struct timespec ts[2];
    ts[0].tv_sec = static_cast<time_t>(sec);
    ts[0].tv_nsec = static_cast<long>(nsec);
    ts[1] = ts[0];
    return ::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int FsyncFolder(const std::string& folder) {
    if (int e = detail::CheckPath(folder)) return e;
    if (int e = detail::CheckFault(Op::Fsync)) return e;
    int f = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (f < 0) return errno;
    int r;
    detail::CountFsync();
    do r = ::fsync(f); while (r != 0 && errno == EINTR);
    int e = r == 0 ? 0 : errno;
    // Some file systems cannot sync a folder; their entries are then as safe as they get.
    if (e == EINVAL || e == EROFS) e = 0;
    ::close(f);
    return e;
}

std::string FolderOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace fl
