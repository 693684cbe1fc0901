#pragma once
// A lock that says "this file is open for editing in one of our processes". It is held on a
// small lock file named after the file's device and inode (open-<dev>-<ino>.lock) in a private
// folder that every instance of the program finds alike (the open-in-place copies' base), so
// it never conflicts with the exclusive opens that reading and writing the file itself take.
#include <string>

class FileOpenLock {
public:
    FileOpenLock() = default;
    ~FileOpenLock() { Release(); }
    FileOpenLock(const FileOpenLock&) = delete;
    FileOpenLock& operator=(const FileOpenLock&) = delete;

    // Takes the lock for the file in folder without waiting. 0 on success, EBUSY when another
    // open description (another process, or another FileOpenLock here) holds it, else the
    // errno of the failure (the file is missing; EACCES when folder is empty).
    int Acquire(const std::string& file, const std::string& folder);
    // Gives the lock up (and removes its lock file); nothing when none is held.
    void Release();
    bool Held() const { return fd_ >= 0; }

    // Removes the lock files in folder that no process holds: a run that was killed leaves
    // its lock file behind (the lock itself ends with the process). Held ones stay, and so
    // does anything that is not a lock file of this user.
    static void RemoveStaleLocks(const std::string& folder);
    // Whether a name is that of a lock file: open-<digits>-<digits>.lock.
    static bool IsLockFileName(const std::string& name);

private:
    int fd_ = -1;
    std::string path_;
};
