#pragma once
// Entries of one folder as the list and the search see them: readdir + fstatat without
// following links, hidden entries included, "." and ".." left out. A link to a folder is
// listed as a folder (with its target's size and time) but is marked, so that no walk enters
// it; a broken link is listed as a plain file.
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

struct DirEntry {
    std::string name;
    bool isFolder = false;   // a folder, or a link to one
    bool isLink = false;     // the entry itself is a symbolic link
    bool isRegular = false;  // the entry itself is a regular file (not a link, FIFO, device)
    int64_t size = 0;        // bytes; 0 for folders
    int64_t mtimeNs;         // last-write time, ns since 1970 UTC
    // Whether the file starts with the protected-file signature: 1 yes, 0 no, -1 not looked
    // at (DirReader looks only when asked to, and only at regular files of at least the
    // protected header's size).
    int signature = -1;
    DirEntry();
};

// Reads one folder entry by entry, so that callers can process events in between.
class DirReader {
public:
    // With checkSignatures, regular files large enough to be protected files are opened
    // (without following links, never blocking) and their signature compared.
    explicit DirReader(const std::string& folder, bool checkSignatures = false);
    ~DirReader();
    DirReader(const DirReader&) = delete;
    DirReader& operator=(const DirReader&) = delete;

    // errno of opening the folder; 0 when it is open.
    int Error() const { return error_; }
    // The next entry; false at the end (or after an error).
    bool Next(DirEntry& entry);

private:
    void* dir_ = nullptr;  // DIR*
    int error_ = 0;
    bool checkSignatures_ = false;
};

// Reads every entry of folder in one go, for callers that compare a whole folder: the names
// first, then their kind, size and time, looked up on a few threads at once for a large
// folder (the lookups are most of the time a folder read takes). keepGoing runs on the
// calling thread every few hundred entries (it may process events) and stops the read when it
// returns false. Entries come in directory order; ones that vanish before they are looked up
// are left out. Returns false only when stopped; *error gets the errno of a folder that could
// not be opened or read to its end (0 otherwise), with the entries read until then.
bool ReadFolderEntries(const std::string& folder, std::vector<DirEntry>& entries,
                       const std::function<bool()>& keepGoing, int* error = nullptr);

// Names of the folders in folder (links to folders included, hidden ones too), unsorted. Only
// entries whose kind the directory does not tell are looked up.
std::vector<std::string> SubfolderNamesOf(const std::string& folder);

// The entry at fullPath (its name is the last path element), as DirReader would give it.
// Returns errno, 0 on success.
int StatEntry(const std::string& fullPath, DirEntry& entry);

// Fills kind, size and time of entry from a stat result (lstat-style) and, for a link, from
// the stat of its target at dirfd/name.
void FillEntryFromStat(DirEntry& entry, const struct stat& st, int dirfd, const char* name);

// Whether a listed entry is a protected file: its signature when the reader looked at it,
// else IsProtectedFile. Only a regular file (not a link, FIFO or device) of at least the
// protected header's size is opened, so a listing never blocks.
bool IsListedProtectedFile(const std::string& fullPath, const DirEntry& entry);
