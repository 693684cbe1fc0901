// The journal of names that may hold plain or temporary data: one append-only file per
// process, locked while it has open entries, so that the next start can tell the journals of
// ended runs from those of live ones.
//
// Lines: "+<id> <kind> <hex field>...\n" records an entry, "-<id>\n" resolves it. A torn last
// line (a crash during its write) is ignored: an entry is recorded before its name is made,
// so a record that never arrived whole stands for a name that was never made. A torn line
// can only ever be the last one: an append that fails part-way is cut back before anything
// else is written, and while it cannot be cut back nothing more is appended.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "platform/file/Faults.h"
#include "platform/file/FileLayer.h"

namespace fl {
namespace {

struct OwnJournal {
    std::string Folder;
    std::string Path;
    int Fd = -1;
    uint64_t Open = 0;   // entries not yet forgotten
    int64_t Whole = 0;   // bytes of whole lines at the start of the file
    bool Torn = false;   // bytes of a failed append may follow them
};

std::mutex& JournalMutex() {
    static std::mutex m;
    return m;
}
std::vector<OwnJournal>& Journals() {
    static std::vector<OwnJournal> list;
    return list;
}
std::map<uint64_t, std::string>& EntryFolders() {
    static std::map<uint64_t, std::string> map;
    return map;
}
std::string& DefaultFolder() {
    static std::string folder;
    return folder;
}
uint64_t NextId = 1;

std::string Hex(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * s.size() + 1);
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out.empty() ? std::string("-") : out;  // an empty field still is a word
}

bool Unhex(const std::string& h, std::string& out) {
    out.clear();
    if (h == "-") return true;
    if (h.size() % 2) return false;
    auto val = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    for (size_t i = 0; i < h.size(); i += 2) {
        int a = val(h[i]), b = val(h[i + 1]);
        if (a < 0 || b < 0) return false;
        out += char(a * 16 + b);
    }
    return true;
}

// The journal file still has its name (a recovery of another start may have taken a file
// that was created but not yet locked, and removed it).
bool StillNamed(int fd, const std::string& path) {
    struct stat a, b;
    return ::fstat(fd, &a) == 0 && ::lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Takes the file back to its whole lines after a failed append.
int CutBack(OwnJournal& j) {
    int e = Truncate(j.Fd, j.Whole);
    if (e == 0) e = Seek(j.Fd, j.Whole, SEEK_SET);
    // Flushed: the torn bytes are gone on the disk before a whole line follows them.
    if (e == 0) e = Fsync(j.Fd);
    j.Torn = e != 0;
    return e;
}

// Appends one line and (with flush) flushes it to the disk; on failure the journal is as it
// was before: a line glued onto a torn one would make the parser drop both.
int Append(OwnJournal& j, const std::string& line, bool flush = true) {
    if (j.Torn)
        if (int e = CutBack(j)) return e;
    int e = WriteAll(j.Fd, line.data(), line.size());
    // Flushed: a record is on the disk before the step it records is taken.
    if (e == 0 && flush) e = Fsync(j.Fd);
    if (e != 0) {
        CutBack(j);
        return e;
    }
    j.Whole += int64_t(line.size());
    return 0;
}

// Whether a word is an entry number as this program writes it: decimal digits alone, not 0,
// within 64 bits.
bool ParseId(const std::string& word, uint64_t& id) {
    id = 0;
    if (word.empty() || word.size() > 20) return false;
    for (char c : word) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = uint64_t(c - '0');
        if (id > (UINT64_MAX - digit) / 10) return false;
        id = id * 10 + digit;
    }
    return id != 0;
}

// A journal as this program writes it: a regular file of this user that no one else may read
// or change. Its own bits are 0600, or whatever a file system without modes of its own gives
// every file (0700 on FAT or exFAT mounted with umask=077).
bool IsOwnJournal(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07077) == 0;
}

int OwnJournalFor(const std::string& folder, OwnJournal*& journal) {
    for (OwnJournal& j : Journals())
        if (j.Folder == folder) {
            journal = &j;
            return 0;
        }
    OwnJournal j;
    j.Folder = folder;
    int e = EBUSY;
    for (int attempt = 0; attempt < 10 && e != 0; ++attempt) {
        // EBUSY: a recovery took the new file before this process could lock it.
        if ((e = CreateTemp(folder, "journal-", j.Path, j.Fd)) != 0) {
            if (e == EBUSY) continue;
            return e;
        }
        if (!StillNamed(j.Fd, j.Path)) {
            Close(j.Fd);
            e = EBUSY;
        }
    }
    if (e != 0) return e;
    // The new name must be on the disk before any entry relies on it: after a power cut the
    // next start finds the journal only through its folder.
    // Where the file system keeps no modes of its own (FAT, exFAT), the bits it reports stand;
    // a journal that the next start would not take is not written at all, so that nothing it
    // would record is ever made.
    e = ::fchmod(j.Fd, 0600) == 0 ? 0 : errno;
    if (e == 0) {
        struct stat st {};
        if (::fstat(j.Fd, &st) != 0) e = errno;
        else if (!IsOwnJournal(st)) e = EACCES;
    }
    if (e == 0) e = FsyncFolder(folder);
    if (e != 0) {
        ::unlink(j.Path.c_str());
        Close(j.Fd);
        return e;
    }
    Journals().push_back(j);
    journal = &Journals().back();
    return 0;
}

// The names in folder that are named like journal files.
int JournalNames(const std::string& folder, std::vector<std::string>& names) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) return errno;
    while (dirent* ent = ::readdir(d)) {
        const std::string name = ent->d_name;
        if (name.rfind("journal-", 0) == 0) names.push_back(name);
    }
    ::closedir(d);
    return 0;
}

std::string InFolder(const std::string& folder, const std::string& name) {
    return folder + (folder.back() == '/' ? "" : "/") + name;
}


}  // namespace

void ParseJournal(const std::string& text, std::vector<JournalEntry>& entries) {
    std::map<uint64_t, JournalEntry> open;
    std::vector<uint64_t> order;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) break;  // a torn last line
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.size() < 2) continue;
        std::vector<std::string> words;
        for (size_t i = 1; i <= line.size();) {
            size_t sp = line.find(' ', i);
            if (sp == std::string::npos) sp = line.size();
            words.push_back(line.substr(i, sp - i));
            i = sp + 1;
        }
        uint64_t id = 0;
        if (!ParseId(words[0], id)) continue;
        if (line[0] == '-') {
            open.erase(id);
        } else if (line[0] == '+' && words.size() >= 2 && words[1].size() == 1) {
            JournalEntry entry;
            entry.Id = id;
            entry.Kind = words[1][0];
            bool ok = true;
            for (size_t i = 2; i < words.size() && ok; ++i) {
                std::string field;
                ok = Unhex(words[i], field);
                entry.Fields.push_back(field);
            }
            if (!ok) continue;
            if (!open.count(id)) order.push_back(id);
            open[id] = entry;
        }
    }
    // An entry recorded again after it was resolved is still one entry, handed out once.
    std::set<uint64_t> given;
    for (uint64_t id : order)
        if (auto it = open.find(id); it != open.end() && given.insert(id).second) entries.push_back(it->second);
}

std::string JournalRecordLine(uint64_t id, char kind, const std::vector<std::string>& fields) {
    std::string line = "+" + std::to_string(id) + " " + std::string(1, kind);
    for (const std::string& f : fields) line += " " + Hex(f);
    line += "\n";
    return line;
}

int JournalRecord(const std::string& folder, char kind, const std::vector<std::string>& fields, uint64_t& id) {
    id = 0;
    if (folder.empty()) return ENOENT;
    std::lock_guard<std::mutex> lock(JournalMutex());
    detail::BookkeepingScope bookkeeping;
    OwnJournal* j = nullptr;
    if (int e = OwnJournalFor(folder, j)) return e;
    const uint64_t n = NextId++;
    if (int e = Append(*j, JournalRecordLine(n, kind, fields))) {
        if (j->Open == 0) {
            ::unlink(j->Path.c_str());
            Close(j->Fd);
            Journals().erase(Journals().begin() + (j - Journals().data()));
        }
        return e;
    }
    ++j->Open;
    EntryFolders()[n] = folder;
    id = n;
    return 0;
}

int JournalAmend(uint64_t id, char kind, const std::vector<std::string>& fields) {
    if (id == 0) return 0;
    std::lock_guard<std::mutex> lock(JournalMutex());
    detail::BookkeepingScope bookkeeping;
    auto it = EntryFolders().find(id);
    if (it == EntryFolders().end()) return ENOENT;
    for (OwnJournal& j : Journals())
        if (j.Folder == it->second) return Append(j, JournalRecordLine(id, kind, fields), false);
    return ENOENT;
}

int JournalForget(uint64_t id, bool flush) {
    if (id == 0) return 0;
    std::lock_guard<std::mutex> lock(JournalMutex());
    detail::BookkeepingScope bookkeeping;
    auto it = EntryFolders().find(id);
    if (it == EntryFolders().end()) return ENOENT;
    const std::string folder = it->second;
    EntryFolders().erase(it);
    auto& list = Journals();
    for (size_t i = 0; i < list.size(); ++i) {
        OwnJournal& j = list[i];
        if (j.Folder != folder) continue;
        if (--j.Open > 0) return Append(j, "-" + std::to_string(id) + "\n", flush);
        // The last open entry: the journal itself goes, its lock with it.
        int e = DeleteFile(j.Path);
        Close(j.Fd);
        list.erase(list.begin() + i);
        return e;
    }
    return ENOENT;
}

void AbandonJournals() {
    std::lock_guard<std::mutex> lock(JournalMutex());
    for (OwnJournal& j : Journals()) Close(j.Fd);
    Journals().clear();
    EntryFolders().clear();
}

void SetJournalFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(JournalMutex());
    DefaultFolder() = folder;
}

std::string JournalFolder() {
    std::lock_guard<std::mutex> lock(JournalMutex());
    return DefaultFolder();
}

void EndedJournal::Release(bool remove) {
    if (!Lock.valid()) return;
    detail::BookkeepingScope bookkeeping;
    if (remove) DeleteFile(Path);
    Lock.close(false);
}

int TakeEndedJournals(const std::string& folder, std::vector<EndedJournal>& journals,
                      std::vector<std::string>* refused) {
    journals.clear();
    if (refused) refused->clear();
    detail::BookkeepingScope bookkeeping;
    std::vector<std::string> names;
    if (int e = JournalNames(folder, names)) return e;
    for (const std::string& name : names) {
        EndedJournal j;
        j.Path = InFolder(folder, name);
        // Opened without following a link, regular files only. A live run holds its
        // journal's lock: EBUSY, and its journal is left alone, as is one that went meanwhile.
        const int e = OpenReadWrite(j.Path, j.Lock.ref());
        if (e == EBUSY || e == ENOENT) continue;
        // Only a journal as this program writes it is replayed: a file of this user that no
        // one else may read or change. Anything else under the name is left as it is.
        struct stat st {};
        if (e != 0 || ::fstat(j.Lock.get(), &st) != 0 || !IsOwnJournal(st)) {
            if (refused) refused->push_back(j.Path);
            continue;
        }
        if (!StillNamed(j.Lock.get(), j.Path)) continue;
        std::string text;
        char buf[4096];
        for (;;) {
            std::size_t got = 0;
            if (Read(j.Lock.get(), buf, sizeof buf, got) != 0 || got == 0) break;
            text.append(buf, got);
        }
        ParseJournal(text, j.Entries);
        journals.push_back(std::move(j));
    }
    return 0;
}

std::vector<std::string> ForeignJournals(const std::string& folder) {
    std::vector<std::string> names, foreign;
    if (folder.empty() || JournalNames(folder, names) != 0) return foreign;
    for (const std::string& name : names) {
        const std::string path = InFolder(folder, name);
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && !IsOwnJournal(st)) foreign.push_back(path);
    }
    return foreign;
}

}  // namespace fl
