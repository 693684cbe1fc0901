// Moving a name without replacing anything; across file systems by a fsynced copy that is
// renamed into place before the source goes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/file/Faults.h"
#include "platform/file/FileLayer.h"

namespace fl {
namespace {

constexpr std::size_t kCopyBlock = 1 << 20;

// A rename that never replaces: renameat2 where the file system knows the flag, else a hard
// link (which also refuses a taken name) followed by removal of the old name.
int RenameNoReplace(const std::string& from, const std::string& to) {
    if (int e = detail::CheckFault(Op::Move)) return e;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    int e = errno;
    if (e != EINVAL && e != ENOSYS && e != ENOTSUP) return e;
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) return errno;
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    if (!S_ISDIR(st.st_mode) && ::link(from.c_str(), to.c_str()) == 0) {
        if (::unlink(from.c_str()) == 0) return 0;
        e = errno;
        ::unlink(to.c_str());
        return e;
    }
    if (S_ISDIR(st.st_mode) || errno == EPERM || errno == ENOTSUP) {
        // No way to refuse a taken name atomically here: the check above must do.
        if (::lstat(to.c_str(), &st) == 0) return EEXIST;
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    }
    return errno;
}

// Copies the whole content of in to out, then the permission bits, owner and times.
int CopyContent(int in, int out) {
    std::vector<unsigned char> buf(kCopyBlock);
    for (;;) {
        std::size_t got = 0;
        if (int e = Read(in, buf.data(), buf.size(), got)) return e;
        if (got == 0) break;
        if (int e = WriteAll(out, buf.data(), got)) return e;
    }
    struct stat st;
    if (::fstat(in, &st) != 0) return errno;
    if (::fchown(out, st.st_uid, st.st_gid) != 0) {
        // Keeping the owner is only possible for a privileged caller; the file stays ours.
    }
    if (::fchmod(out, st.st_mode & 07777) != 0) return errno;
    struct timespec ts[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out, ts) != 0) return errno;
    return 0;
}

// Cleanup and last steps: their result changes nothing, so faults are not injected here.
void SyncFolderQuietly(const std::string& folder) {
    int f = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (f < 0) return;
    int r;
    do r = ::fsync(f); while (r != 0 && errno == EINTR);
    ::close(f);
}

int CrossDeviceMove(const std::string& from, const std::string& to) {
    EntryInfo src;
    if (int e = GetEntryInfo(from, src)) return e;
    if (!src.IsRegular) return EXDEV;
    if (EntryExists(to)) return EEXIST;

    FileHandle in;
    if (int e = OpenRead(from, in.ref())) return e;

    const std::string folder = FolderOf(to);
    std::string temp;
    int out = -1;
    if (int e = CreateTemp(folder, ".vcmove-", temp, out)) return e;

    int e = CopyContent(in.get(), out);
    if (e == 0) e = Fsync(out);
    int closeErr = Close(out, true);
    if (e == 0) e = closeErr;
    if (e == 0) e = RenameNoReplace(temp, to);
    if (e != 0) {
        ::unlink(temp.c_str());
        return e;
    }
    // The copy now stands under its name; it must be on the disk before the source goes.
    e = FsyncFolder(folder);
    if (e == 0) e = DeleteFile(from);
    if (e != 0) {
        ::unlink(to.c_str());
        SyncFolderQuietly(folder);
        return e;
    }
    SyncFolderQuietly(FolderOf(from));
    return 0;
}

}  // namespace

int ReplaceFile(const std::string& from, const std::string& to) {
    if (int e = detail::CheckPath(from + to)) return e;
    if (int e = detail::CheckFault(Op::Move)) return e;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int MoveFile(const std::string& from, const std::string& to) {
    if (int e = detail::CheckPath(from + to)) return e;
    int e = RenameNoReplace(from, to);
    if (e != EXDEV) return e;
    return CrossDeviceMove(from, to);
}

}  // namespace fl
