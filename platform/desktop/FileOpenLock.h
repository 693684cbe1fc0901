#pragma once
// A lock that says "this file is open for editing in one of our processes". It is held on a
// small lock file named after the file's device and inode in the user's runtime folder, so it
// never conflicts with the exclusive opens that reading and writing the file itself take.
#include <string>

class FileOpenLock {
public:
    FileOpenLock() = default;
    ~FileOpenLock() { Release(); }
    FileOpenLock(const FileOpenLock&) = delete;
    FileOpenLock& operator=(const FileOpenLock&) = delete;

    // Takes the lock for the file without waiting. 0 on success, EBUSY when another open
    // description (another process, or another FileOpenLock here) holds it, else the errno
    // of the failure (the file is missing, no lock folder can be made).
    int Acquire(const std::string& file);
    // Gives the lock up (and removes its lock file); nothing when none is held.
    void Release();
    bool Held() const { return fd_ >= 0; }

    // The folder the lock files live in: $XDG_RUNTIME_DIR/veltrocase when that is an
    // absolute folder, else <$TMPDIR or /tmp>/veltrocase-<uid>; made 0700 when missing.
    static std::string LockFolder();

private:
    int fd_ = -1;
    std::string path_;
};
