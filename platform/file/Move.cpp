// Moving a name without replacing anything; across file systems by a fsynced copy that is
// renamed into place before the source goes.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/file/Faults.h"
#include "platform/file/FileLayer.h"
#include "platform/file/Rename.h"

namespace fl {
namespace {

constexpr std::size_t kCopyBlock = 1 << 20;

// A rename that never replaces (detail::RenameNoReplaceAt, with its hard-link way); from is
// taken in the folder fromDir (AT_FDCWD: as a path), to in toDir. Counts as a Move call.
int RenameNoReplace(int fromDir, const std::string& from, int toDir, const std::string& to) {
    if (int e = detail::CheckFault(Op::Move)) return e;
    return detail::RenameNoReplaceAt(fromDir, from.c_str(), toDir, to.c_str(), true);
}

int RenameNoReplace(const std::string& from, const std::string& to) {
    return RenameNoReplace(AT_FDCWD, from, AT_FDCWD, to);
}

// The bytes that passed through a copy may be a plain file's: they do not stay in freed memory.
struct CopyBuffer {
    std::vector<unsigned char> bytes = std::vector<unsigned char>(kCopyBlock);
    ~CopyBuffer() { ::explicit_bzero(bytes.data(), bytes.size()); }
};

// Copies the whole content of in to out, then the permission bits, owner and times.
int CopyContent(int in, int out) {
    {
        CopyBuffer buf;
        for (;;) {
            std::size_t got = 0;
            if (int e = Read(in, buf.bytes.data(), buf.bytes.size(), got)) return e;
            if (got == 0) break;
            if (int e = WriteAll(out, buf.bytes.data(), got)) return e;
        }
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
    detail::CountFsync();
    do r = ::fsync(f); while (r != 0 && errno == EINTR);
    ::close(f);
}

// A nameless file in folder (O_TMPFILE), or -1 with the reason: EOPNOTSUPP (or EISDIR,
// EINVAL on older systems) where the file system has none.
int CreateNameless(const std::string& folder, int& fd) {
    fd = -1;
    if (int e = detail::CheckFault(Op::Create)) return e;
    int f = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (f < 0) return errno;
    fd = f;
    return 0;
}

bool NoNamelessFiles(int e) { return e == EOPNOTSUPP || e == EISDIR || e == EINVAL || e == ENOSYS; }

// Gives a nameless file its name; EEXIST when the name is taken.
int LinkNameless(int fd, const std::string& to) {
    if (int e = detail::CheckFault(Op::Move)) return e;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    int e = errno;
    if (e != ENOENT || ::access("/proc/self/fd", F_OK) == 0) return e;
    // No /proc: the empty-path form (it needs the privilege to link by descriptor).
    return ::linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// The copy under a recorded temporary name, renamed into place when complete. The name is
// recorded in the folder's resolved path, which the recovery reaches without following links.
int CopyThroughTemporary(int in, const std::string& given, const std::string& to) {
    std::string folder = given;
    if (char* real = ::realpath(given.c_str(), nullptr)) {
        folder = real;
        std::free(real);
    }
    const std::string journal = JournalFolder();
    uint64_t id = 0;
    std::string temp;
    int out = -1;
    int e = EEXIST;
    // The name must be known before it is recorded: a fresh random one, made exclusively.
    for (int attempt = 0; attempt < 100 && e == EEXIST; ++attempt) {
        unsigned char rnd[6];
        if (::getrandom(rnd, sizeof rnd, 0) != static_cast<ssize_t>(sizeof rnd)) return EIO;
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%02x%02x%02x%02x%02x%02x", rnd[0], rnd[1], rnd[2], rnd[3],
                      rnd[4], rnd[5]);
        temp = folder + (folder.empty() || folder.back() != '/' ? "/" : "") + ".vcmove-" + suffix;
        if (EntryExists(temp)) continue;
        if (!journal.empty())
            if ((e = JournalRecord(journal, JournalKind::WipeFile, {temp}, id)) != 0) return e;
        e = CreateNew(temp, out, 0600);
        if (e != 0) {
            JournalForget(id);
            id = 0;
        } else if (id != 0) {
            // From now on the entry names this very file.
            struct stat st;
            if (::fstat(out, &st) == 0)
                JournalAmend(id, JournalKind::WipeFile,
                             {temp, std::to_string(uint64_t(st.st_dev)), std::to_string(uint64_t(st.st_ino))});
        }
    }
    if (e != 0) return e;
    e = CopyContent(in, out);
    if (e == 0) e = Fsync(out);
    int closeErr = Close(out, true);
    if (e == 0) e = closeErr;
    if (e == 0) e = RenameNoReplace(temp, to);
    if (e != 0) ::unlink(temp.c_str());
    // The temporary name is gone from the disk before its entry is: a power cut must not leave
    // the copy under a name nothing records.
    if (int s = FsyncFolder(folder); s != 0) {
        if (e == 0) ::unlink(to.c_str());
        return e != 0 ? e : s;
    }
    JournalForget(id);
    return e;
}

// The copy of the open file in (read from its start) under the new name to.
int CopyOpenRegular(int in, const std::string& to) {
    if (EntryExists(to)) return EEXIST;
    if (int e = Seek(in, 0, SEEK_SET)) return e;
    const std::string folder = FolderOf(to);

    int out = -1;
    int e = CreateNameless(folder, out);
    if (e != 0) {
        if (!NoNamelessFiles(e)) return e;
        e = CopyThroughTemporary(in, folder, to);
    } else {
        e = CopyContent(in, out);
        if (e == 0) e = Fsync(out);
        if (e == 0) e = LinkNameless(out, to);
        int closeErr = Close(out, true);
        if (e == 0 && closeErr != 0) {
            ::unlink(to.c_str());
            e = closeErr;
        }
    }
    if (e != 0) return e;
    // The copy now stands under its name; it must be on the disk before anything relies on it.
    if ((e = FsyncFolder(folder)) != 0) {
        ::unlink(to.c_str());
        SyncFolderQuietly(folder);
    }
    return e;
}

int CopyRegular(const std::string& from, const std::string& to) {
    EntryInfo src;
    if (int e = GetEntryInfo(from, src)) return e;
    if (!src.IsRegular) return EXDEV;
    if (EntryExists(to)) return EEXIST;
    FileHandle in;
    if (int e = OpenRead(from, in.ref())) return e;
    return CopyOpenRegular(in.get(), to);
}

int CrossDeviceMove(const std::string& from, const std::string& to) {
    if (int e = CopyRegular(from, to)) return e;
    int e = DeleteFile(from);
    if (e != 0) {
        ::unlink(to.c_str());
        SyncFolderQuietly(FolderOf(to));
        return e;
    }
    SyncFolderQuietly(FolderOf(from));
    return 0;
}

}  // namespace

namespace detail {
namespace {

// The file system has no RENAME_NOREPLACE (exFAT, FAT, some network and FUSE file systems).
bool NoSuchFlag(int e) { return e == EINVAL || e == ENOSYS || e == EOPNOTSUPP; }
// It has no hard links.
bool NoHardLinks(int e) { return e == EPERM || e == ENOSYS || e == EOPNOTSUPP; }

}  // namespace

int RenameNoReplaceAt(int fromDir, const char* from, int toDir, const char* to, bool tryLink) {
    int e = Refusal(Step::NoReplace);
    if (e == 0) {
        if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return 0;
        e = errno;
    }
    if (!NoSuchFlag(e)) return e;
    struct stat st, taken;
    if (::fstatat(fromDir, from, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (::fstatat(toDir, to, &taken, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    if (tryLink && !S_ISDIR(st.st_mode)) {
        e = Refusal(Step::HardLink);
        if (e == 0) {
            if (::linkat(fromDir, from, toDir, to, 0) == 0) {
                if (::unlinkat(fromDir, from, 0) == 0) return 0;
                e = errno;
                ::unlinkat(toDir, to, 0);
                return e;
            }
            e = errno;
        }
        if (!NoHardLinks(e)) return e;
    }
    // Nothing here refuses a taken name in the rename itself: the look right before it is the
    // check, and a file that another program puts under the name between the two is replaced.
    // That gap is the file system's own; it offers no closer step.
    if (::fstatat(toDir, to, &taken, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return ::renameat(fromDir, from, toDir, to) == 0 ? 0 : errno;
}

}  // namespace detail

int CopyFile(const std::string& from, const std::string& to) { return CopyRegular(from, to); }

int CopyOpenFile(int fd, const std::string& to) {
    if (int e = detail::CheckPath(to)) return e;
    EntryInfo src;
    if (int e = GetOpenFileInfo(fd, src)) return e;
    if (!src.IsRegular) return EINVAL;
    return CopyOpenRegular(fd, to);
}

int MoveOutOf(int dir, const std::string& name, const std::string& to) {
    if (int e = detail::CheckName(name)) return e;
    if (int e = detail::CheckPath(to)) return e;
    return RenameNoReplace(dir, name, AT_FDCWD, to);
}

int ExchangeFiles(const std::string& a, const std::string& b) {
    if (int e = detail::CheckFault(Op::Move)) return e;
    if (int e = detail::Refusal(Step::Exchange)) return e;
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

int LinkFile(const std::string& from, const std::string& to) {
    if (int e = detail::CheckFault(Op::Move)) return e;
    if (int e = detail::Refusal(Step::HardLink)) return e;
    return ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int SetPermissions(const std::string& path, mode_t mode) {
    if (int e = detail::CheckFault(Op::Attributes)) return e;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno;
    if (S_ISLNK(st.st_mode)) return ELOOP;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    return ::chmod(path.c_str(), mode & 07777) == 0 ? 0 : errno;
}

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
