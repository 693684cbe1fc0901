/*
 * Reads folder entries into DirEntry records through POSIX calls. DirReader opens the folder once,
 * and each Next call skips "." and "..", stats the entry without following links and passes the
 * result to FillEntryFromStat. For a link that resolves, FillEntryFromStat takes the folder flag,
 * size and time from the target. With signature checking on, DirReader also opens regular files
 * that are large enough and compares their first bytes. IsListedProtectedFile reuses that stored
 * result and reads the file itself only when no check was made. StatEntry fills one entry from a
 * full path, and SubfolderNamesOf returns only the names of folders.
 */
#include "app/DirEntries.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "app/FileFormat.h"
#include "engine/ProtectedFile.h"

// Starting at NoFileTime means an entry that is never filled shows as having no time.
DirEntry::DirEntry() : mtimeNs(NoFileTime) {}

namespace {

int64_t TimeOf(const struct stat& st) {
    // Whole seconds and the nanosecond part are joined into one count, so 2 s plus 5 ns gives
    // 2000000005.
    return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

void FillEntryFromStat(DirEntry& entry, const struct stat& st, int dirfd, const char* name) {
    entry.isLink = S_ISLNK(st.st_mode);
    entry.isRegular = S_ISREG(st.st_mode);
    entry.isFolder = S_ISDIR(st.st_mode);
    // A folder always reports size 0, whatever st_size holds.
    entry.size = entry.isFolder ? 0 : int64_t(st.st_size);
    entry.mtimeNs = TimeOf(st);
    // isLink and isRegular keep the values from the link itself. A dangling link also keeps its
    // own size and time, because the second stat fails.
    if (entry.isLink) {
        struct stat target;
        if (fstatat(dirfd, name, &target, 0) == 0) {
            entry.isFolder = S_ISDIR(target.st_mode);
            entry.size = entry.isFolder ? 0 : int64_t(target.st_size);
            entry.mtimeNs = TimeOf(target);
        }
    }
}

namespace {

// 1 when the regular file name in dirfd starts with the signature, else 0.
int SignatureAt(int dirfd, const char* name) {
    // O_NOFOLLOW refuses an entry that became a link after the listing, and O_NONBLOCK keeps a
    // FIFO from blocking the open.
    const int fd = openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return 0;
    struct stat st;
    char head[FileSignatureLength];
    int result = 0;
    // The type and size are checked again on the open descriptor, because the entry can change
    // between the listing and the open.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= ProtectedHeaderLength &&
        pread(fd, head, sizeof head, 0) == ssize_t(sizeof head) && memcmp(head, FileSignature, sizeof head) == 0)
        result = 1;
    close(fd);
    return result;
}

}  // namespace

// If the open fails, error_ keeps errno and dir_ stays null, so each later Next call returns false
// at once.
DirReader::DirReader(const std::string& folder, bool checkSignatures) : checkSignatures_(checkSignatures) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error_ = errno;
        return;
    }
    // After fdopendir succeeds, the DIR owns fd and closedir in the destructor closes it. After a
    // failure, fd is still the caller's to close.
    DIR* d = fdopendir(fd);
    if (!d) {
        error_ = errno;
        close(fd);
        return;
    }
    dir_ = d;
}

DirReader::~DirReader() {
    if (dir_) closedir(static_cast<DIR*>(dir_));
}

bool DirReader::Next(DirEntry& entry) {
    if (!dir_) return false;
    DIR* d = static_cast<DIR*>(dir_);
    const int fd = dirfd(d);
    for (;;) {
        // readdir returns null both at the end and on error, so errno is cleared first and only a
        // nonzero value is kept as error_.
        errno = 0;
        struct dirent* de = readdir(d);
        if (!de) {
            if (errno) error_ = errno;
            return false;
        }
        const char* n = de->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        struct stat st;
        // With AT_SYMLINK_NOFOLLOW a link shows up as a link, and FillEntryFromStat then looks up
        // its target.
        if (fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished meanwhile
        // The entry is reset so that no field, such as signature, carries over from the previous
        // call.
        entry = DirEntry();
        entry.name = n;
        FillEntryFromStat(entry, st, fd, n);
        // Files smaller than the header get 0 without being opened. Links and non-regular entries
        // keep the default signature.
        if (checkSignatures_ && entry.isRegular && !entry.isLink)
            entry.signature = entry.size >= ProtectedHeaderLength ? SignatureAt(fd, n) : 0;
        return true;
    }
}

std::vector<std::string> SubfolderNamesOf(const std::string& folder) {
    std::vector<std::string> names;
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return names;
    DIR* d = fdopendir(fd);
    if (!d) {
        close(fd);
        return names;
    }
    while (struct dirent* de = readdir(d)) {
        const char* n = de->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        // d_type is used directly for plain types. Links and unknown types are stated with links
        // followed, so a link to a folder counts as a folder.
        bool isFolder = de->d_type == DT_DIR;
        if (de->d_type == DT_LNK || de->d_type == DT_UNKNOWN) {
            struct stat st;
            isFolder = fstatat(fd, n, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        if (isFolder) names.emplace_back(n);
    }
    closedir(d);
    return names;
}

int StatEntry(const std::string& fullPath, DirEntry& entry) {
    std::string path = fullPath;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return errno;
    entry = DirEntry();
    const size_t slash = path.rfind('/');
    entry.name = slash == std::string::npos ? path : path.substr(slash + 1);
    // AT_FDCWD makes the link-target lookup resolve the full path just as lstat did.
    FillEntryFromStat(entry, st, AT_FDCWD, path.c_str());
    return 0;
}

bool IsListedProtectedFile(const std::string& fullPath, const DirEntry& entry) {
    if (!entry.isRegular || entry.isLink || entry.size < ProtectedHeaderLength) return false;
    // A value of 0 or more is the stored result of DirReader's check, where 1 means a match. Any
    // negative value makes the file be read here.
    if (entry.signature >= 0) return entry.signature == 1;
    return IsProtectedFile(fullPath);
}
