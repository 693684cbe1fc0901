// Whole-count reads and writes, seek, fsync, truncate and close on a descriptor.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file/Faults.h"
#include "platform/file/FileLayer.h"

namespace fl {

// Loops until n bytes arrive or the file ends, retrying EINTR; returns 0 with got below n at end
// of file, or errno with got holding what was read before the failure.
int Read(int fd, void* buf, std::size_t n, std::size_t& got) {
    got = 0;
    if (int e = detail::CheckFault(Op::Read)) return e;
    auto* p = static_cast<unsigned char*>(buf);
    while (got < n) {
        ssize_t r = ::read(fd, p + got, n - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return 0;
}

int ReadAll(int fd, void* buf, std::size_t n) {
    std::size_t got = 0;
    if (int e = Read(fd, buf, n, got)) return e;
    // A file that ends early is an error here, for example n=100 with 60 bytes left gives got=60
    // and ENODATA.
    return got == n ? 0 : ENODATA;
}

int WriteAll(int fd, const void* buf, std::size_t n) {
    if (int e = detail::CheckFault(Op::Write)) return e;
    auto* p = static_cast<const unsigned char*>(buf);
    std::size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(fd, p + done, n - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A zero-byte write for a nonzero count is reported as ENOSPC so the loop cannot spin
        // forever.
        if (w == 0) return ENOSPC;
        done += static_cast<std::size_t>(w);
    }
    return 0;
}

// pos may be null when only success matters.
int Seek(int fd, int64_t offset, int whence, int64_t* pos) {
    if (int e = detail::CheckFault(Op::Seek)) return e;
    off_t r = ::lseek(fd, static_cast<off_t>(offset), whence);
    if (r == static_cast<off_t>(-1)) return errno;
    if (pos) *pos = static_cast<int64_t>(r);
    return 0;
}

int Truncate(int fd, int64_t size) {
    int r;
    do r = ::ftruncate(fd, static_cast<off_t>(size)); while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : errno;
}

int Fsync(int fd) {
    if (int e = detail::CheckFault(Op::Fsync)) return e;
    int r;
    // Counted before the call, so failed or interrupted syncs are counted too.
    detail::CountFsync();
    do r = ::fsync(fd); while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : errno;
}

// Errors are ignored; this only starts writeback and does not make data durable, so Fsync is still
// needed.
void StartWriteback(int fd) {
    // Offset 0 and length 0 cover the whole file; pages already under way are left alone.
    detail::CountRangeSync();
    (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

int FstatSize(int fd, int64_t& size) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno;
    size = static_cast<int64_t>(st.st_size);
    return 0;
}

int LinkCount(int fd, uint64_t& links) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno;
    links = uint64_t(st.st_nlink);
    return 0;
}

// fd is set to -1 even when close fails, so a second Close returns 0; the close error is returned
// only when written is true.
int Close(int& fd, bool written) {
    if (fd < 0) return 0;
    int r = ::close(fd);
    int e = r == 0 ? 0 : errno;
    fd = -1;
    return written ? e : 0;
}

}  // namespace fl
