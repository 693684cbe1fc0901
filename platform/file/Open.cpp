// Exclusive opens: regular files only, no link in the last component, never blocking,
// an exclusive flock per open that conflicts with any other holder.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/file/Faults.h"
#include "platform/file/FileLayer.h"

namespace fl {
namespace {

constexpr int kBaseFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;

// EISDIR for a folder, EINVAL for anything else that is not a regular file.
int KindError(mode_t mode) {
    if (S_ISREG(mode)) return 0;
    if (S_ISDIR(mode)) return EISDIR;
    if (S_ISLNK(mode)) return ELOOP;
    return EINVAL;
}

// The entry must be a regular file before anything opens it: a device or FIFO is never
// opened at all. The check after the open closes the gap to a swapped entry.
int CheckEntry(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno;
    return KindError(st.st_mode);
}

// Checks the opened file, takes its lock and makes it blocking again. Closes f on failure.
int Finish(int f) {
    struct stat st;
    int e = 0;
    if (::fstat(f, &st) != 0) {
        e = errno;
    } else if ((e = KindError(st.st_mode)) == 0) {
        int r;
        do r = ::flock(f, LOCK_EX | LOCK_NB); while (r != 0 && errno == EINTR);
        if (r != 0) {
            e = errno;
            if (e == EWOULDBLOCK) e = EBUSY;
        } else {
            int flags = ::fcntl(f, F_GETFL);
            if (flags == -1 || ::fcntl(f, F_SETFL, flags & ~O_NONBLOCK) == -1) e = errno;
        }
    }
    if (e != 0) ::close(f);
    return e;
}

int OpenExisting(const std::string& path, int access, int& fd) {
    fd = -1;
    if (int e = detail::CheckPath(path)) return e;
    if (int e = detail::CheckFault(Op::Open)) return e;
    if (int e = CheckEntry(path)) return e;
    int f = ::open(path.c_str(), access | kBaseFlags);
    if (f < 0) return errno;
    if (int e = Finish(f)) return e;
    fd = f;
    return 0;
}

int CreateExclusive(const std::string& path, int& fd, mode_t mode) {
    fd = -1;
    int f = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | kBaseFlags, mode);
    if (f < 0) return errno;
    if (int e = Finish(f)) return e;
    fd = f;
    return 0;
}

}  // namespace

int OpenRead(const std::string& path, int& fd) {
    return OpenExisting(path, O_RDONLY, fd);
}

int OpenReadAt(int dir, const std::string& name, int& fd) {
    fd = -1;
    if (int e = detail::CheckName(name)) return e;
    if (int e = detail::CheckFault(Op::Open)) return e;
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (int e = KindError(st.st_mode)) return e;
    int f = ::openat(dir, name.c_str(), O_RDONLY | kBaseFlags);
    if (f < 0) return errno;
    if (int e = Finish(f)) return e;
    fd = f;
    return 0;
}

int OpenReadWrite(const std::string& path, int& fd) {
    return OpenExisting(path, O_RDWR, fd);
}

int ReopenForWriting(int fd, const std::string& name, int& out) {
    out = -1;
    if (int e = detail::CheckPath(name)) return e;
    if (int e = detail::CheckFault(Op::Open)) return e;
    struct stat want, got;
    if (::fstat(fd, &want) != 0) return errno;
    if (!S_ISREG(want.st_mode)) return EINVAL;
    // The descriptor's own link leads to the open file whatever its names are now.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const bool byName = ::access("/proc/self/fd", F_OK) != 0;
    auto reopen = [&] {
        return byName ? ::open(name.c_str(), O_RDWR | kBaseFlags) : ::open(self.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    };
    int f = reopen();
    if (f < 0 && errno == EACCES && (want.st_mode & S_IWUSR) == 0 && ::fchmod(fd, (want.st_mode & 07777) | S_IWUSR) == 0)
        f = reopen();  // made writable by its owner through the descriptor, as the attribute reset does
    if (f < 0) return errno;
    if (::fstat(f, &got) != 0 || got.st_dev != want.st_dev || got.st_ino != want.st_ino) {
        ::close(f);
        return ESTALE;
    }
    int flags = ::fcntl(f, F_GETFL);
    if (flags != -1) ::fcntl(f, F_SETFL, flags & ~O_NONBLOCK);
    out = f;
    return 0;
}

int CreateNew(const std::string& path, int& fd, mode_t mode) {
    fd = -1;
    if (int e = detail::CheckPath(path)) return e;
    if (int e = detail::CheckFault(Op::Create)) return e;
    return CreateExclusive(path, fd, mode);
}

int CreateAlways(const std::string& path, int& fd, mode_t mode) {
    fd = -1;
    if (int e = detail::CheckPath(path)) return e;
    if (int e = detail::CheckFault(Op::Create)) return e;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
        if (int e = KindError(st.st_mode)) return e;
    } else if (errno != ENOENT) {
        return errno;
    }
    int f = ::open(path.c_str(), O_RDWR | O_CREAT | kBaseFlags, mode);
    if (f < 0) return errno;
    if (int e = Finish(f)) return e;
    if (::ftruncate(f, 0) != 0) {
        int e = errno;
        ::close(f);
        return e;
    }
    fd = f;
    return 0;
}

int CreateTemp(const std::string& folder, const std::string& prefix, std::string& path, int& fd) {
    fd = -1;
    if (int e = detail::CheckPath(folder + prefix)) return e;
    if (int e = detail::CheckFault(Op::Create)) return e;
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string base = folder;
    if (base.empty() || base.back() != '/') base += '/';
    int e = EEXIST;
    for (int attempt = 0; attempt < 100 && e == EEXIST; ++attempt) {
        unsigned char rnd[10];
        if (::getrandom(rnd, sizeof rnd, 0) != static_cast<ssize_t>(sizeof rnd)) return EIO;
        std::string name = base + prefix;
        for (unsigned char c : rnd) name += kDigits[c % 36];
        e = CreateExclusive(name, fd, 0600);
        if (e == 0) path = name;
    }
    return e;
}

}  // namespace fl
