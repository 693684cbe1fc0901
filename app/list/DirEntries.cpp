/*
 * Reads folder entries with POSIX calls on an open directory descriptor. DirReader gives one entry
 * per Next call, while ReadFolderEntries first reads all names and then fills in kind, size and
 * time with fstatat, sharing those lookups among threads for a large folder. FillEntryFromStat is
 * the common step that turns an lstat result into a DirEntry and, for a link, takes the folder
 * flag, size and time from its target. The signature check opens only regular files of at least
 * ProtectedHeaderLength bytes.
 */
#include "app/list/DirEntries.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "app/list/FileFormat.h"
#include "engine/ProtectedFile.h"

DirEntry::DirEntry() : mtimeNs(NoFileTime) {}

namespace {

int64_t TimeOf(const struct stat& st) {
    // Seconds and nanoseconds combined, e.g. 2 s and 5 ns give 2000000005.
    return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

void FillEntryFromStat(DirEntry& entry, const struct stat& st, int dirfd, const char* name) {
    entry.isLink = S_ISLNK(st.st_mode);
    entry.isRegular = S_ISREG(st.st_mode);
    entry.isFolder = S_ISDIR(st.st_mode);
    entry.size = entry.isFolder ? 0 : int64_t(st.st_size);
    entry.mtimeNs = TimeOf(st);
    if (entry.isLink) {
        struct stat target;
        // Flags 0 follow the link. When the target cannot be stat'd (a broken link), the link's
        // own values stay and isFolder stays false, so the entry lists as a plain file.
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
    // O_NOFOLLOW refuses a link and O_NONBLOCK keeps a FIFO from blocking the open. The fstat
    // below checks that the opened object itself is regular, in case the name changed after it was
    // listed.
    const int fd = openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return 0;
    struct stat st;
    char head[FileSignatureLength];
    int result = 0;
    // A short read counts as no signature.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= ProtectedHeaderLength &&
        pread(fd, head, sizeof head, 0) == ssize_t(sizeof head) && memcmp(head, FileSignature, sizeof head) == 0)
        result = 1;
    close(fd);
    return result;
}

}  // namespace

DirReader::DirReader(const std::string& folder, bool checkSignatures) : checkSignatures_(checkSignatures) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error_ = errno;
        return;
    }
    // On success fdopendir takes over fd, and closedir closes it later. On failure fd is still
    // open here, so it is closed by hand.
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
        // readdir returns null both at the end and on an error, so errno is cleared first and only
        // a nonzero value counts as an error.
        errno = 0;
        struct dirent* de = readdir(d);
        if (!de) {
            if (errno) error_ = errno;
            return false;
        }
        const char* n = de->d_name;
        // Only "." and ".." are skipped; other names beginning with a dot (hidden entries) are
        // kept.
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        struct stat st;
        // An entry removed between readdir and fstatat is skipped, not reported.
        if (fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished meanwhile
        // Reset, so that no field (such as signature) carries over from the previous entry.
        entry = DirEntry();
        entry.name = n;
        FillEntryFromStat(entry, st, fd, n);
        if (checkSignatures_ && entry.isRegular && !entry.isLink)
            entry.signature = entry.size >= ProtectedHeaderLength ? SignatureAt(fd, n) : 0;
        return true;
    }
}

namespace {

// keepGoing is asked once per 1024 readdir results while names are read.
constexpr size_t NamesBetweenChecks = 1024;
// Each Chunk call claims this many consecutive entries.
constexpr size_t LookupChunk = 256;
// Smaller folders are looked up on the calling thread alone.
constexpr size_t ThreadedFrom = 4096;
// This count includes the calling thread, so at most three helper threads are started.
constexpr unsigned MostLookupThreads = 4;

// The lookups of one folder read, shared by the threads taking part: each takes the next
// chunk of entries until none is left or the read is stopped.
class EntryLookup {
public:
    EntryLookup(int dirfd, std::vector<DirEntry>& entries) : dirfd_(dirfd), entries_(entries), gone_(entries.size(), 0) {}

    // Looks up one chunk; false when nothing is left or the read was stopped.
    bool Chunk() {
        if (stop_.load(std::memory_order_relaxed)) return false;
        // fetch_add gives each caller its own start, e.g. two threads get 0 and 256. A start past
        // the end just means no work is left. Relaxed order suffices because the results are read
        // only after the helper threads are joined.
        size_t i = next_.fetch_add(LookupChunk, std::memory_order_relaxed);
        if (i >= entries_.size()) return false;
        const size_t end = std::min(entries_.size(), i + LookupChunk);
        for (; i < end; ++i) {
            DirEntry& e = entries_[i];
            struct stat st;
            if (fstatat(dirfd_, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                // Each index belongs to exactly one chunk, so threads write separate elements of
                // gone_.
                gone_[i] = 1;  // vanished since the name was read
                continue;
            }
            FillEntryFromStat(e, st, dirfd_, e.name.c_str());
        }
        return true;
    }
    void Stop() { stop_.store(true, std::memory_order_relaxed); }
    bool Stopped() const { return stop_.load(std::memory_order_relaxed); }
    // Drops the entries that vanished, keeping the order of the rest. Only after every
    // thread is done.
    void DropGone() {
        size_t out = 0;
        for (size_t i = 0; i < entries_.size(); ++i)
            if (!gone_[i]) {
                if (out != i) entries_[out] = std::move(entries_[i]);
                ++out;
            }
        entries_.resize(out);
    }

private:
    const int dirfd_;
    std::vector<DirEntry>& entries_;
    std::vector<char> gone_;  // written by the thread that looks the entry up
    std::atomic<size_t> next_{0};
    std::atomic<bool> stop_{false};
};

}  // namespace

bool ReadFolderEntries(const std::string& folder, std::vector<DirEntry>& entries,
                       const std::function<bool()>& keepGoing, int* error) {
    entries.clear();
    int failure = 0;
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // fdopendir is tried only when open succeeded.
    DIR* d = fd < 0 ? nullptr : fdopendir(fd);
    if (!d) {
        failure = errno;
        if (fd >= 0) close(fd);
        if (error) *error = failure;
        // An unopenable folder is not a stop: the result is true, with no entries and the errno in
        // *error.
        return true;
    }
    // Closes the DIR, and with it fd, on every return below, including a stop.
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(d, closedir);

    for (size_t n = 1;; ++n) {
        errno = 0;
        const struct dirent* de = readdir(d);
        if (!de) {
            failure = errno;
            break;
        }
        const char* name = de->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        entries.emplace_back();
        entries.back().name = name;
        // n also counts "." and "..", so the check runs on every 1024th readdir result.
        if (n % NamesBetweenChecks == 0 && !keepGoing()) return false;
    }
    // A read error is reported, but the names read up to then are still looked up.
    if (error) *error = failure;

    EntryLookup lookup(fd, entries);
    {
        // std::jthread joins in its destructor, so no helper touches lookup or entries after this
        // block.
        std::vector<std::jthread> helpers;  // joined when the block ends, also when stopped
        if (entries.size() >= ThreadedFrom) {
            const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
            // E.g. 8 cores give min(8, 4) - 1 = 3 helpers. One core, or an unknown count (0,
            // raised to 1), gives none, and the caller works alone.
            const unsigned count = std::min(cores, MostLookupThreads) - 1;
            try {
                for (unsigned k = 0; k < count; ++k)
                    helpers.emplace_back([&lookup] {
                        while (lookup.Chunk()) {
                        }
                    });
            } catch (const std::system_error&) {
                // No more threads to be had: the ones started and this one do the work.
            }
        }
        // The caller takes chunks too and is the only thread that calls keepGoing, once per chunk.
        // Stop makes the helpers quit at their next Chunk call.
        while (lookup.Chunk())
            if (!keepGoing()) {
                lookup.Stop();
                break;
            }
    }
    // A stopped read leaves entries partly filled and with vanished ones still in place.
    if (lookup.Stopped()) return false;
    lookup.DropGone();
    return true;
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
        // d_type avoids a stat. Links and entries of unknown type are stat'd with links followed,
        // so a link to a folder counts as a folder.
        bool isFolder = de->d_type == DT_DIR;
        if (de->d_type == DT_LNK || de->d_type == DT_UNKNOWN) {
            struct stat st;
            isFolder = fstatat(fd, n, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        if (isFolder) names.emplace_back(n);
    }
    // Also closes fd. A readdir error simply ends the loop with the names found so far.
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
    // With AT_FDCWD the full path serves as the name when a link's target is stat'd.
    FillEntryFromStat(entry, st, AT_FDCWD, path.c_str());
    return 0;
}

bool IsListedProtectedFile(const std::string& fullPath, const DirEntry& entry) {
    if (!entry.isRegular || entry.isLink || entry.size < ProtectedHeaderLength) return false;
    // A value of 0 or more means the reader already looked at the file, so it is not opened again.
    if (entry.signature >= 0) return entry.signature == 1;
    return IsProtectedFile(fullPath);
}
