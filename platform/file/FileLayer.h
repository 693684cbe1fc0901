#pragma once
// The file layer: exclusive opens, whole-count reads and writes, moves that never lose data,
// entry information, error texts, time-zone values and fault injection for tests.
//
// Conventions for every function here:
// - The result is an errno value; 0 means success. Nothing here throws, and no caller needs
//   to read the global errno afterwards.
// - Paths are UTF-8, "/" delimited, used exactly as given: "*", "?" and "\" are ordinary
//   characters of a name. A path holding a NUL byte is refused with EINVAL (false for the
//   existence tests): the system would see only the part before it.
// - A symbolic link in the last component is never followed by an open (ELOOP).
// - Descriptors are plain ints, opened close-on-exec; -1 means "none".
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace fl {

// ---------------------------------------------------------------- opening

// Exclusive opens. Each one:
// - refuses a symbolic link in the last component (ELOOP);
// - never blocks: a FIFO, socket or device is refused at once (EINVAL), a folder gives EISDIR;
// - takes an exclusive flock on the open file; when anyone holds one on the same file,
//   this process included (a second open of the same file conflicts with the first),
//   the open fails with EBUSY (a sharing violation) and leaves the file untouched.
// On success fd holds the descriptor; on failure fd is -1.

// The file must exist; read access only.
int OpenRead(const std::string& path, int& fd);
// The file must exist; read and write access.
int OpenReadWrite(const std::string& path, int& fd);
// A new file, read and write access; EEXIST when the name is taken by anything
// (a dangling symbolic link included).
int CreateNew(const std::string& path, int& fd, mode_t mode = 0600);
// Creates the file, or empties and reuses an existing regular file of that name. The
// existing file is emptied only after its lock was taken, so a held file stays whole.
int CreateAlways(const std::string& path, int& fd, mode_t mode = 0600);
// A new file with a unique name in folder: folder + "/" + prefix + random suffix, created
// as CreateNew does (mode 0600). On success path holds the full name.
int CreateTemp(const std::string& folder, const std::string& prefix, std::string& path, int& fd);

// ---------------------------------------------------------------- reading and writing

// Reads up to n bytes, looping over partial reads and EINTR until n bytes are in or the end
// of the file is reached. got is the count delivered (less than n only at the end of the
// file). An error returns its errno; got then counts the bytes delivered before it.
int Read(int fd, void* buf, std::size_t n, std::size_t& got);
// Reads exactly n bytes. When the file ends first the result is ENODATA (the bytes before
// the end are in buf).
int ReadAll(int fd, void* buf, std::size_t n);
// Writes all n bytes, looping over partial writes and EINTR. A write that stops making
// progress is ENOSPC; any other failure is that call's errno.
int WriteAll(int fd, const void* buf, std::size_t n);
// lseek; whence is SEEK_SET, SEEK_CUR or SEEK_END. pos (optional) receives the new offset.
int Seek(int fd, int64_t offset, int whence, int64_t* pos = nullptr);
// Sets the file's length (ftruncate).
int Truncate(int fd, int64_t size);
// Flushes the file's data and metadata to the disk.
int Fsync(int fd);
// Asks the system to start writing the file's changed pages to the disk now, without waiting
// for them, so that a later Fsync finds less to do. Only a hint: nothing is reported.
void StartWriteback(int fd);
// Size of an open file.
int FstatSize(int fd, int64_t& size);
// The count of names (hard links) of an open file.
int LinkCount(int fd, uint64_t& links);
// A second descriptor of the same open file, for writing (through /proc/self/fd, else by
// the name, which must then lead to that same file: ESTALE otherwise). It takes no lock of
// its own: the caller's lock on fd covers it. A file its owner may not write is first made
// owner-writable through fd. Counts as an Open call.
int ReopenForWriting(int fd, const std::string& name, int& out);
// Closes fd (ignored when -1) and sets it to -1. For a file that was written (written =
// true) a failing close is reported; otherwise the result is 0. The descriptor is never
// closed twice (EINTR is not retried).
int Close(int& fd, bool written = false);

// Closes its descriptor (without reporting) when it goes out of scope.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle() { Close(fd_, false); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    FileHandle(FileHandle&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    FileHandle& operator=(FileHandle&& o) noexcept {
        if (this != &o) { Close(fd_, false); fd_ = o.fd_; o.fd_ = -1; }
        return *this;
    }
    int get() const { return fd_; }
    // For the open functions: FileHandle h; OpenRead(p, h.ref());
    int& ref() { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now and reports as Close does.
    int close(bool written) { return Close(fd_, written); }

private:
    int fd_ = -1;
};

// ---------------------------------------------------------------- names

// Moves a file or folder to a new name; EEXIST when the new name is taken (nothing is
// replaced; where the file system cannot refuse a taken name in the rename, by a hard link
// where it has them, else by a look before the rename, with MoveAt's gap). Across file systems a regular file is copied as CopyFile does, and then the
// source is removed; a failure at any step leaves the source whole and no copy. A held source
// (flock) gives EBUSY. A folder or other non-regular entry cannot cross file systems (EXDEV).
int MoveFile(const std::string& from, const std::string& to);
// Copies a regular file to a new name (EEXIST when it is taken), keeping the permission bits
// and times. The name appears only when the copy is complete and fsynced: the copy is made
// nameless (O_TMPFILE) and linked under to; where the target's file system has no nameless
// files, it is made under a temporary name in to's folder that is first recorded in the
// journal (when a journal folder is set) and then renamed into place. to's folder is fsynced.
// A failure leaves no copy and no temporary name.
int CopyFile(const std::string& from, const std::string& to);
// CopyFile from an open file (read from its start, whatever its names are now; the
// descriptor's position moves).
int CopyOpenFile(int fd, const std::string& to);
// Moves the entry name of the open folder dir to the path to, on the same file system (EXDEV
// otherwise); EEXIST when to is taken (nothing is replaced). Where the file system cannot
// refuse a taken name in the rename itself, a hard link stands in, or else a look right before
// the rename. Counts as a Move call.
int MoveOutOf(int dir, const std::string& name, const std::string& to);
// Exchanges the two names in one atomic step (renameat2 with RENAME_EXCHANGE): each name then
// leads to the other's file. EINVAL (or ENOSYS, ENOTSUP) where the file system has no such
// step. Counts as a Move call.
int ExchangeFiles(const std::string& a, const std::string& b);
// Gives the file a second name (a hard link); EEXIST when the name is taken. Counts as a Move
// call.
int LinkFile(const std::string& from, const std::string& to);
// Sets the permission bits (07777) of a regular file; a symbolic link is refused (ELOOP).
// Counts as an Attributes call.
int SetPermissions(const std::string& path, mode_t mode);
// Puts from in the place of to in one atomic step, replacing what is there: the last step of
// overwriting a file with its complete, fsynced replacement. Both names must be on the same
// file system (EXDEV otherwise); nothing is copied. Counts as a Move call for fault injection.
int ReplaceFile(const std::string& from, const std::string& to);
// Removes a name (not a folder: EISDIR). A symbolic link is removed itself.
int DeleteFile(const std::string& path);
// Makes a regular file writable by its owner (other bits are kept). Not followed through a
// symbolic link; anything but a regular file is left as it is (result 0 for a folder,
// EINVAL for other kinds).
int ResetAttributes(const std::string& path);
// True when the name exists and is not a folder. Symbolic links are not followed: a link
// counts as an existing entry, whatever it points to.
bool FileExists(const std::string& path);
// True when the name exists as any kind of entry (a folder or a dangling link included).
bool EntryExists(const std::string& path);

// The directory entry itself (lstat: a symbolic link is described, not followed).
struct EntryInfo {
    int64_t Size = 0;  // bytes, as the entry states it
    int64_t ModifiedSec = 0;
    int64_t ModifiedNsec = 0;
    int64_t AccessedSec = 0;
    int64_t AccessedNsec = 0;
    int64_t ChangedSec = 0;
    int64_t ChangedNsec = 0;
    mode_t Mode = 0;  // type and permission bits
    uint64_t Device = 0;
    uint64_t Inode = 0;
    uint64_t Links = 0;
    uint32_t Owner = 0;  // the owning user's id
    bool IsRegular = false;
    bool IsFolder = false;
    bool IsSymlink = false;
};
int GetEntryInfo(const std::string& path, EntryInfo& info);
// The same for an open file (fstat).
int GetOpenFileInfo(int fd, EntryInfo& info);
// The longest file name (in bytes) that the file system of folder takes; 255 when it does
// not tell.
long NameLimit(const std::string& folder);
// 0 when path is a real folder (not a symbolic link) owned by this user that no one else may
// enter or change (no group or other permission bits); EACCES when it is not private,
// ENOTDIR when it is no folder, else the look-up's errno.
int CheckPrivateFolder(const std::string& path);
// 0 when path is a private folder (as CheckPrivateFolder: the last part itself, not a link)
// that no one but this user and root can reach into: with every link on the way resolved,
// each folder on the way is owned by this user
// or by root and cannot be changed by group or others, except a root-owned folder with the
// sticky bit (there others cannot rename or remove this user's entries). EACCES when a folder
// fails this, ENOTDIR when one is no folder, ELOOP when a link appears on the resolved way,
// else the look-up's errno. real (optional) receives the resolved path, the one to use from
// then on.
int CheckTrustedFolder(const std::string& path, std::string* real = nullptr);
// Sets the permission bits (07777) of an open file. Counts as an Attributes call.
int SetOpenFilePermissions(int fd, mode_t mode);
// Sets an entry's modification time (and access time to the same value); a link itself is
// changed, not its target.
int SetModifiedTime(const std::string& path, int64_t sec, int64_t nsec = 0);
// Flushes a folder's entries to the disk (after a create, rename or removal in it).
int FsyncFolder(const std::string& folder);
// The folder part of a path: "/a/b" -> "/a", "b" -> ".", "/b" -> "/".
std::string FolderOf(const std::string& path);

// ---------------------------------------------------------------- entries of an open folder

// The steps on the entries of one folder, held open as a descriptor dir and given single names
// (no "/"; EINVAL otherwise): whatever happens to the folder's path meanwhile (a folder on the
// way renamed, a symbolic link put in its place), they act in the folder that was opened.
//
// Opens a folder for these steps (the last part is never followed through a link: ELOOP).
// With noLinks no part of the path may be a symbolic link (ELOOP), as the kernel resolves it
// (openat2 with RESOLVE_NO_SYMLINKS; where that call is missing, a walk part by part).
int OpenFolder(const std::string& folder, bool noLinks, int& fd);
// A folder directly in dir, the same way.
int OpenFolderAt(int dir, const std::string& name, int& fd);
// The entry itself (a link is described, not followed).
int GetEntryInfoAt(int dir, const std::string& name, EntryInfo& info);
// Opens a regular file of dir as OpenRead does (no link, locked, never blocking). Counts as an
// Open call.
int OpenReadAt(int dir, const std::string& name, int& fd);
// Removes a name that is not a folder. Counts as an Unlink call.
int DeleteAt(int dir, const std::string& name);
// Removes an empty folder. Counts as an Unlink call.
int RemoveFolderAt(int dir, const std::string& name);
// Renames an entry of dir to another name in dir; EEXIST when that is taken (nothing is
// replaced). Counts as a Move call. Where the file system cannot refuse a taken name in the
// rename itself (no RENAME_NOREPLACE: exFAT, FAT and the like), the name is looked up in dir
// first and the entry renamed when it is free: a file that another program puts under the name
// between the look and the rename is replaced, a gap that such a file system leaves open.
int MoveAt(int dir, const std::string& from, const std::string& to);
// Flushes the folder's entries to the disk, as FsyncFolder does. Counts as an Fsync call.
int FsyncOpenFolder(int dir);
// The names in the folder ("." and ".." left out).
int FolderNames(int dir, std::vector<std::string>& names);

// ---------------------------------------------------------------- errors

// The system's message text for an errno value.
std::string SystemMessage(int code);

// ---------------------------------------------------------------- time zone

// Minutes, with the signs of the Windows time-zone record: Bias = UTC - standard local time
// (UTC+1 gives -60); DaylightBias = the further change in daylight-saving time (usually -60;
// 0 for a zone without daylight saving).
struct TimeZoneInfo {
    int Bias = 0;
    int DaylightBias = 0;
};
// From the local zone (localtime_r of mid-January and mid-July of the current year), or
// the override when one is set.
TimeZoneInfo GetTimeZoneInfo();
// Tests: make GetTimeZoneInfo return tz until cleared.
void SetTimeZoneOverride(const TimeZoneInfo& tz);
void ClearTimeZoneOverride();

// ---------------------------------------------------------------- journal

// Names that may hold plain or temporary data are recorded in a journal before they are
// made, so that the next start finds them after a crash. Each process writes its own journal
// file in the journal folder (a private work folder) and holds an exclusive lock on it while
// the journal has open entries; a journal whose lock is free belongs to a run that has ended.
// The journal file is removed as soon as its last entry is forgotten.
struct JournalEntry {
    uint64_t Id = 0;
    char Kind = 0;
    std::vector<std::string> Fields;  // any bytes (stored hex-encoded)
};
// Entry kinds; what each one asks of the recovery is the recovery's business.
namespace JournalKind {
constexpr char WipeFile = 'W';     // Fields[0]: a file to wipe when it still exists
constexpr char WipeFolder = 'D';   // Fields[0]: a private folder whose files are wiped, then removed
constexpr char Replace = 'X';      // a replacement in place (see the engine)
constexpr char OpenCopy = 'O';     // an open-in-place copy (see the explorer)
}  // namespace JournalKind

// Appends an entry to this process's journal in folder (made and locked on first use) and
// flushes it to the disk. id receives the entry's number. EACCES, and no journal, where the
// file system leaves the new journal open to group or others (so that TakeEndedJournals would
// not take it): nothing is recorded where it would not be replayed.
int JournalRecord(const std::string& folder, char kind, const std::vector<std::string>& fields, uint64_t& id);
// Records an open entry again with more fields (the same id: the later record stands). Not
// flushed by itself: it only narrows what the entry asks, and after a power cut that lost it
// the entry as first recorded stands. 0 for id 0.
int JournalAmend(uint64_t id, char kind, const std::vector<std::string>& fields);
// Marks an entry as resolved; the journal goes once it has no open entries. 0 for id 0.
// Without flush the mark is written but not flushed by itself (the next flushed record of the
// journal takes it along): for an entry whose names already hold their settled state, which a
// power cut that lost the mark only makes the next start look at again and leave as it is.
int JournalForget(uint64_t id, bool flush = true);
// Closes this process's journals with their open entries left as they are, as the end of the
// process does (a test stands for a crash this way).
void AbandonJournals();
// The folder in which the file layer records its own temporaries (CopyFile's fallback);
// empty (the default) records nothing.
void SetJournalFolder(const std::string& folder);
std::string JournalFolder();

// A journal of an ended run, locked by this process until Release.
struct EndedJournal {
    std::string Path;
    std::vector<JournalEntry> Entries;  // the open entries, in the order recorded
    FileHandle Lock;
    // Gives the lock up; with remove the journal file is deleted first.
    void Release(bool remove);
};
// The journals in folder whose runs have ended (their lock was free); journals of live runs
// are passed over untouched. Only regular files of this user without group or other bits (as
// this program writes them: 0600, or 0700 where the file system gives every file that mode)
// are taken; any other entry named like a journal (a link, another user's file,
// one that others may read or write) is left as it is and its path added to refused.
int TakeEndedJournals(const std::string& folder, std::vector<EndedJournal>& journals,
                      std::vector<std::string>* refused = nullptr);
// The paths of the entries in folder named like journals that are not journals as this
// program writes them (looked at without following a link), so that the user can be told.
std::vector<std::string> ForeignJournals(const std::string& folder);

// The open entries that a journal's text records, in the order recorded: a record line
// without its line end (a torn last line) is ignored, as is any line not of the form
// JournalRecordLine writes or "-<id>" (which resolves the entry id).
void ParseJournal(const std::string& text, std::vector<JournalEntry>& entries);
// The line that records an entry: "+<id> <kind> <hex field>...", ended by a line feed.
std::string JournalRecordLine(uint64_t id, char kind, const std::vector<std::string>& fields);

// ---------------------------------------------------------------- fault injection

// The kinds of calls that a test can make fail.
//   Open   OpenRead, OpenReadWrite (and the source open of a cross-device move)
//   Create CreateNew, CreateAlways, CreateTemp (and the copy of a cross-device move)
//   Read, Write, Seek, Fsync (Fsync and FsyncFolder)
//   Move   each rename attempt of MoveFile, ReplaceFile, ExchangeFiles, LinkFile and the link
//          of a nameless copy
//   Unlink DeleteFile and every removal inside MoveFile
//   Attributes ResetAttributes, SetPermissions
enum class Op { Open, Create, Read, Write, Seek, Fsync, Move, Unlink, Attributes };

// The nth call of kind op from now on (1 = the next one) fails with err, without doing
// anything. Several faults may be pending at once. When no fault is pending a call costs
// one relaxed atomic load.
void InjectFault(Op op, int nth, int err);
// Before the nth call of kind op from now on, action runs (as another program acting between
// two calls would); the call then goes on as usual. The action's own file-layer calls count
// like any others. Removed by ClearFaults; pending until it ran (FaultsPending).
void InjectAction(Op op, int nth, std::function<void()> action);
// The nth state-changing call from now on (Create, Write, Fsync, Move, Unlink, Attributes of
// any kind; 1 = the next one) ends the process at once with _exit(CrashExitCode), before it
// does anything: a crash for a test to run in a child process.
constexpr int CrashExitCode = 86;
void InjectCrash(int nth);
// Steps that some file systems do not have, refused for a test the way such a file system
// refuses them, so that the way around each one runs on any file system:
//   NoReplace  the flag that keeps a rename from replacing a taken name (MoveFile, MoveAt and
//              the rename of a copy's temporary name)
//   HardLink   a second name (LinkFile, and the link that MoveFile tries where NoReplace is
//              refused)
//   Exchange   the exchange of two names (ExchangeFiles)
enum class Step { NoReplace, HardLink, Exchange };
// From now on every attempt of step fails with err, as the file system would answer (EINVAL,
// ENOSYS or EOPNOTSUPP for NoReplace and Exchange, EPERM for HardLink), until ClearFaults or a
// call with err 0. The calls still count as their kind for InjectFault and InjectCrash.
void RefuseStep(Step step, int err);
// Removes every pending fault and crash, and every refused step.
void ClearFaults();
// True while an injected fault has not fired yet (a test stepping nth upward can stop when
// its fault no longer fires).
bool FaultsPending();

// The flushes this process has asked the system for so far: fsync calls (of files and
// folders, the journal's own included) and sync_file_range calls (StartWriteback). A test or
// benchmark takes the difference over the steps it measures.
struct FlushCounts {
    uint64_t Fsyncs = 0;
    uint64_t RangeSyncs = 0;
};
FlushCounts FlushCount();

}  // namespace fl
