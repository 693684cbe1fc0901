#include "engine/Recovery.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "engine/FileHelpers.h"
#include "engine/FileIdentity.h"
#include "engine/InPlaceCopy.h"
#include "engine/Naming.h"
#include "engine/RunSupport.h"
#include "engine/Wipe.h"
#include "platform/file/FileLayer.h"

namespace {

// ---- the shapes of the names this program records; an entry of another shape is dropped

// An absolute path with no "." or ".." part (and no NUL byte).
bool Clean(const std::string& path) {
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return false;
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

// A single name (no "/", not "." or "..", not empty).
bool OneName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool Hex(const std::string& s, size_t n) {
    return s.size() == n && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool Decimal(const std::string& s) {
    return !s.empty() && s.size() <= 20 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// path is folder + "/" + a single name; name receives it.
bool DirectlyIn(const std::string& path, const std::string& folder, std::string* name = nullptr) {
    if (folder.empty() || path.size() <= folder.size() + 1 || path.compare(0, folder.size(), folder) != 0 ||
        path[folder.size()] != '/')
        return false;
    const std::string rest = path.substr(folder.size() + 1);
    if (name) *name = rest;
    return OneName(rest);
}

// No folder part of path is a symbolic link.
bool NoLinkOnTheWay(const std::string& path) {
    fl::FileHandle dir;
    return fl::OpenFolder(fl::FolderOf(path), true, dir.ref()) == 0;
}

// A private folder of this program: prefix + 8 hex digits directly in the work folder or in
// the base of the open-in-place copies (the folder part is then that very folder, which the
// recovery checks itself).
bool PrivateFolderShape(const std::string& folder, const std::string& work) {
    std::string name;
    const std::string base = InPlaceCopyBaseName();
    if (!Clean(folder) || !(DirectlyIn(folder, work, &name) || (!base.empty() && DirectlyIn(folder, base, &name))))
        return false;
    for (const char* prefix : {"vc-change-", "open-"}) {
        const std::string p = prefix;
        if (name.compare(0, p.size(), p) == 0 && Hex(name.substr(p.size()), 8)) return true;
    }
    return false;
}

// A file to wipe: a work file directly in the work folder, or a temporary of the file layer's
// copy (".vcmove-" + 12 hex digits).
bool WipeFileShape(const std::string& path, const std::string& work) {
    if (!Clean(path)) return false;
    if (DirectlyIn(path, work)) return true;
    const std::string name = FileNamePart(path);
    return name.compare(0, 8, ".vcmove-") == 0 && Hex(name.substr(8), 12) && NoLinkOnTheWay(path);
}

// A hidden name of a replacement of name: "." + its file name + "." + 8 hex digits + ending, or
// ".vc" + 8 hex digits + ending, in name's folder.
bool HiddenShape(const std::string& hidden, const std::string& name, const std::string& ending) {
    std::string part;
    if (!DirectlyIn(hidden, fl::FolderOf(name), &part) || part.size() <= ending.size() ||
        part.compare(part.size() - ending.size(), ending.size(), ending) != 0)
        return false;
    const std::string stem = part.substr(0, part.size() - ending.size());
    const std::string base = FileNamePart(name);
    if (stem.size() == 3 + 8 && stem.compare(0, 3, ".vc") == 0 && Hex(stem.substr(3), 8)) return true;
    return stem.size() == 1 + base.size() + 9 && stem[0] == '.' && stem.compare(1, base.size(), base) == 0 &&
           stem[1 + base.size()] == '.' && Hex(stem.substr(2 + base.size()), 8);
}

// The fields of a wipe entry: the name alone (written before the name was made, and by earlier
// versions), or with the device and inode of what was made.
bool WipeFields(const std::vector<std::string>& f) {
    return f.size() == 1 || (f.size() == 3 && Decimal(f[1]) && Decimal(f[2]));
}

bool ReplaceShape(const std::vector<std::string>& f) {
    if (f.size() != 5 && f.size() != 7 && f.size() != 9) return false;
    if (!Clean(f[0]) || !OneName(FileNamePart(f[0])) || !HiddenShape(f[1], f[0], ".part") ||
        !HiddenShape(f[2], f[0], ".old") || !Decimal(f[3]) || !Decimal(f[4]))
        return false;
    if (f.size() >= 7 && !(f[5].empty() && f[6].empty()) && !(Decimal(f[5]) && Decimal(f[6]))) return false;
    if (f.size() == 9 && ((!f[7].empty() && !run::FingerprintShape(f[7])) || (!f[8].empty() && !run::FingerprintShape(f[8]))))
        return false;
    return NoLinkOnTheWay(f[0]);
}

// An open-in-place copy: its folder a private folder "open-…", the copy directly in it.
bool OpenCopyShape(const std::vector<std::string>& f, const std::string& work) {
    if (f.size() < 4 || f.size() > 6 || !PrivateFolderShape(f[2], work) || !DirectlyIn(f[0], f[2]) || !Clean(f[1]))
        return false;
    return FileNamePart(f[2]).compare(0, 5, "open-") == 0;
}

// The regular file a recorded device and inode describe (no file when they are empty).
fl::EntryInfo Recorded(const std::string& dev, const std::string& ino) {
    fl::EntryInfo info;
    if (dev.empty() || ino.empty()) return info;
    info.IsRegular = true;
    info.Device = std::strtoull(dev.c_str(), nullptr, 10);
    info.Inode = std::strtoull(ino.c_str(), nullptr, 10);
    return info;
}

// Inode 0 is no file's or folder's: a record of it matches nothing.
bool SameEntry(const fl::EntryInfo& a, const fl::EntryInfo& b) {
    return a.Inode != 0 && a.Device == b.Device && a.Inode == b.Inode;
}

// A file an entry recorded: its device and inode, and, recorded on a file system that gives
// files new numbers at each mount, its fingerprint (run::ContentFingerprint).
struct Identity {
    Identity() = default;
    Identity(const fl::EntryInfo& info, std::string print = {}) : Info(info), Print(std::move(print)) {}
    fl::EntryInfo Info;
    std::string Print;
};

// A folder the recovery acts in, held open: every look and step on its entries goes through
// this descriptor and a single name, so that a folder on the way swapped for another (or for
// a link) between a check and its step changes nothing.
class HeldFolder {
public:
    // noLinks: no part of the path may be a symbolic link. The work folder and the base of the
    // copies are this program's own places, opened by the path they are configured with (the
    // last part never through a link) and then checked themselves.
    int Open(const std::string& folder, bool noLinks) {
        Path = folder;
        const int e = fl::OpenFolder(folder, noLinks, Dir.ref());
        Renumbers = e == 0 && run::RenumbersFiles(Dir.get());
        return e;
    }
    int fd() const { return Dir.get(); }
    std::string PathOf(const std::string& name) const { return AddBackslash(Path) + name; }
    bool Holds(const std::string& name) const {
        fl::EntryInfo info;
        return fl::GetEntryInfoAt(fd(), name, info) != ENOENT;
    }
    // Whether identity is told by its fingerprint here: recorded with one, in a folder whose
    // file system renumbers its files at each mount. There the recorded numbers prove nothing
    // once it was mounted again: they are handed out anew, and another file may have them.
    bool ByPrint(const Identity& identity) const { return Renumbers && !identity.Print.empty(); }
    // The open file (described by opened) is the one identity describes.
    bool Is(int file, const fl::EntryInfo& opened, const Identity& identity) const {
        if (!ByPrint(identity)) return run::SameFile(opened, identity.Info);
        return opened.IsRegular && run::ContentFingerprint(file) == identity.Print;
    }
    // The name leads to the regular file identity describes: the file of its numbers, or, told
    // by its fingerprint, the file whose fingerprint (read through the opened file) is the one
    // recorded. found receives the file as it is now.
    bool Leads(const std::string& name, const Identity& identity, fl::EntryInfo* found = nullptr) const {
        fl::EntryInfo info;
        if (fl::GetEntryInfoAt(fd(), name, info) != 0 || !info.IsRegular) return false;
        if (found) *found = info;
        if (!ByPrint(identity)) return run::SameFile(info, identity.Info);
        fl::FileHandle file;
        fl::EntryInfo opened;
        return fl::OpenReadAt(fd(), name, file.ref()) == 0 && fl::GetOpenFileInfo(file.get(), opened) == 0 &&
               run::SameFile(opened, info) && Is(file.get(), opened, identity);
    }
    // Wipes the file identity describes under name, opened through this folder and checked to
    // be that file; true when name no longer leads to it. keepOtherNames: a file that has other
    // names is not overwritten, only this name goes (as a wipe of a single file does); so is a
    // file known by its fingerprint alone, whose other names nothing recorded.
    bool WipeIfItIs(const std::string& name, const Identity& identity, bool keepOtherNames) const {
        if (!Leads(name, identity)) return true;
        fl::FileHandle file;
        fl::EntryInfo opened;
        if (fl::OpenReadAt(fd(), name, file.ref()) != 0) return !Leads(name, identity);
        if (fl::GetOpenFileInfo(file.get(), opened) != 0 || !Is(file.get(), opened, identity))
            return !Leads(name, identity);
        if (ByPrint(identity)) keepOtherNames = true;
        if (keepOtherNames && opened.Links > 1) {
            file.close(false);
            if (Leads(name, identity)) fl::DeleteAt(fd(), name);
        } else {
            bool removed = false;
            WipeOpenFileIn(fd(), file.get(), name, PathOf(name), removed);
        }
        return !Leads(name, identity);
    }

    std::string Path;
    fl::FileHandle Dir;
    bool Renumbers = false;  // its file system gives files new numbers at each mount
};

// Wipes the file a wipe entry names: the file it recorded (identity set), or, for an entry
// recorded before its file was made, a regular file of this user. Anything else under the
// name is none of this program's and stays. True when nothing of the entry's is left.
bool WipeRecordedFile(const std::string& path, const std::string& work, const fl::EntryInfo& identity) {
    const std::string folder = fl::FolderOf(path), name = FileNamePart(path);
    const bool inWork = folder == work;
    HeldFolder dir;
    if (int e = dir.Open(folder, !inWork)) return e == ENOENT;
    if (inWork) {
        fl::EntryInfo own;
        if (fl::GetOpenFileInfo(dir.fd(), own) != 0 || !run::OwnPrivateFolder(own)) return false;
    }
    fl::EntryInfo info;
    if (int e = fl::GetEntryInfoAt(dir.fd(), name, info)) return e == ENOENT;
    // Where the file system renumbered its files at a mount, the recorded numbers tell nothing:
    // the entry then stands as one recorded before its file was made. Its name is one this
    // program made exclusively (random, or in its own private folder), and a fingerprint would
    // not help: the entry is recorded while its file is still empty.
    const bool byNumbers = identity.IsRegular && !(dir.Renumbers && !run::SameFile(info, identity));
    if (byNumbers ? !run::SameFile(info, identity) : !(info.IsRegular && info.Owner == ::geteuid())) return true;
    return dir.WipeIfItIs(name, info, true);
}

// A private folder of temporaries: its files are wiped, then the folder goes. Nothing is done
// with a folder that is not this user's own and private (a link in its place included), nor,
// when the entry recorded one (identity), with any folder but the recorded one. Its parent is
// one of this program's own places (the work folder, the base of the copies, an earlier work
// folder); the removal is on the disk before this tells that the folder is gone.
bool WipeFolder(const std::string& path, const fl::EntryInfo* identity = nullptr) {
    const std::string name = FileNamePart(path);
    HeldFolder parent, dir;
    if (int e = parent.Open(fl::FolderOf(path), false)) return e == ENOENT;
    if (int e = fl::OpenFolderAt(parent.fd(), name, dir.Dir.ref())) return e == ENOENT;
    dir.Path = path;
    fl::EntryInfo own;
    if (fl::GetOpenFileInfo(dir.fd(), own) != 0 || !run::OwnPrivateFolder(own)) return false;
    // Not the folder that was recorded (numbers that a mount of its file system renewed tell
    // nothing: then it is known as this user's own private folder of the recorded name).
    if (identity && !SameEntry(*identity, own) && !parent.Renumbers) return true;
    std::vector<std::string> names;
    fl::FolderNames(dir.fd(), names);
    for (const std::string& n : names) {
        fl::EntryInfo info;
        if (fl::GetEntryInfoAt(dir.fd(), n, info) != 0) continue;
        if (info.IsRegular) dir.WipeIfItIs(n, info, true);
        else if (info.IsSymlink) fl::DeleteAt(dir.fd(), n);  // the link itself; its target is never opened
    }
    // The folder's name goes only while it leads to the folder that was emptied.
    fl::EntryInfo named;
    if (fl::GetEntryInfoAt(parent.fd(), name, named) == 0 && SameEntry(named, own) &&
        fl::RemoveFolderAt(parent.fd(), name) == 0 && fl::FsyncOpenFolder(parent.fd()) != 0)
        return false;
    return fl::GetEntryInfoAt(parent.fd(), name, named) == ENOENT || !SameEntry(named, own);
}

// The identity a wipe entry recorded (none for an entry of its name alone).
fl::EntryInfo RecordedWith(const std::vector<std::string>& f) {
    return f.size() == 3 ? Recorded(f[1], f[2]) : fl::EntryInfo{};
}

// An in-place replacement: Fields are the source's name, the result's hidden name, the source's
// second hidden name (the ways without an exchange), the source's device and inode, and the
// result's device and inode once known (empty before, and in entries of earlier versions:
// then any other regular file under a hidden name counts as the result); on a file system that
// renumbers its files at each mount, also the fingerprints of the source and of the result (the
// latter empty while the result's numbers are). All three names lie in one folder, which is
// held open for every step.
bool SettleReplace(const std::vector<std::string>& f) {
    if (f.size() < 5) return false;
    HeldFolder dir;
    if (int e = dir.Open(fl::FolderOf(f[0]), true)) return e == ENOENT;  // a folder gone took the names along
    const std::string name = FileNamePart(f[0]), hidden = FileNamePart(f[1]), old = FileNamePart(f[2]);
    const Identity source(Recorded(f[3], f[4]), f.size() >= 9 ? f[7] : std::string());
    const Identity known(f.size() >= 7 ? Recorded(f[5], f[6]) : fl::EntryInfo{}, f.size() >= 9 ? f[8] : std::string());
    // result receives the result found under part, as it is now.
    auto resultAt = [&](const std::string& part, Identity& result) {
        fl::EntryInfo now;
        if (known.Info.IsRegular) {
            if (!dir.Leads(part, known, &now)) return false;
            result = Identity(now, known.Print);
            return true;
        }
        if (fl::GetEntryInfoAt(dir.fd(), part, now) != 0 || !now.IsRegular || dir.Leads(part, source)) return false;
        result = Identity(now);
        return true;
    };
    // A name that holds anything but a regular file (a link, a folder) is nobody's result: the
    // entry stays for the next start, and nothing is touched.
    fl::EntryInfo atName;
    if (fl::GetEntryInfoAt(dir.fd(), name, atName) == 0 && !atName.IsRegular) return false;

    // 1. A name that holds nothing gets the complete result back (the source's old content never).
    if (!dir.Holds(name)) {
        for (const std::string* p : {&hidden, &old}) {
            Identity result;
            if (!resultAt(*p, result)) continue;
            // Where the file system has no rename that refuses a taken name (exFAT, FAT), MoveAt
            // looks first and then renames: a file put under the name between the two is
            // replaced, the one gap such a file system leaves.
            if (fl::MoveAt(dir.fd(), *p, name) != 0) return false;
            if (!dir.Leads(name, result.Info)) {
                // Another file took the hidden name between the look and the step: it goes back.
                fl::MoveAt(dir.fd(), name, *p);
                return false;
            }
            fl::FsyncOpenFolder(dir.fd());
            break;
        }
    }
    // 2. Another file holds the name while the source and the result both stand under their
    // hidden names (it took the name between the two moves of a file system without exchange
    // and hard links): it keeps the name, and the protected one of the two (the result, or for
    // a decode the source) goes to the first free numbered name beside it, on the disk before
    // the plain one is wiped below.
    {
        Identity result;
        const std::string* resultName = nullptr;
        const std::string* sourceName = nullptr;
        for (const std::string* p : {&hidden, &old}) {
            if (dir.Leads(*p, source)) sourceName = p;
            else if (resultAt(*p, result)) resultName = p;
        }
        Identity other;
        if (sourceName && resultName && dir.Holds(name) && !dir.Leads(name, source) && !resultAt(name, other)) {
            fl::FileHandle file;
            fl::EntryInfo opened;
            if (fl::OpenReadAt(dir.fd(), *resultName, file.ref()) != 0 || fl::GetOpenFileInfo(file.get(), opened) != 0 ||
                !run::SameFile(opened, result.Info))
                return false;
            const bool resultProtected = run::HoldsProtectedFile(file.get());
            file.close(false);
            const std::string& keep = resultProtected ? *resultName : *sourceName;
            fl::EntryInfo kept;
            if (fl::GetEntryInfoAt(dir.fd(), keep, kept) != 0) return false;
            std::string visible;
            for (int attempt = 0; attempt < 100; ++attempt) {
                const std::string free = MakeTargetName(f[0], false);
                if (free.empty() || fl::FolderOf(free) != fl::FolderOf(f[0])) return false;
                const int e = fl::MoveAt(dir.fd(), keep, FileNamePart(free));
                if (e == 0) {
                    visible = FileNamePart(free);
                    break;
                }
                if (e != EEXIST) return false;
            }
            if (visible.empty()) return false;
            if (!dir.Leads(visible, kept)) {
                // Another file took the hidden name between the look and the step: it goes back.
                fl::MoveAt(dir.fd(), visible, keep);
                return false;
            }
            if (fl::FsyncOpenFolder(dir.fd()) != 0) return false;
        }
    }
    // 3. The source's old content: a second name of the original under the name just goes; once
    // the name holds anything else, it is wiped.
    fl::EntryInfo atNameNow;
    const bool nameIsSource = dir.Leads(name, source, &atNameNow);
    for (const std::string* p : {&hidden, &old}) {
        fl::EntryInfo at;
        if (!dir.Leads(*p, source, &at)) continue;
        if (nameIsSource && run::SameFile(at, atNameNow)) fl::DeleteAt(dir.fd(), *p);
        else dir.WipeIfItIs(*p, source, false);
    }
    // 4. A result that does not hold the name is wiped.
    for (const std::string* p : {&hidden, &old}) {
        Identity result;
        if (resultAt(*p, result)) dir.WipeIfItIs(*p, result, false);
    }
    // 5. Told by fingerprints, a file whose wipe was cut short has none of them any more: while
    // the name holds a file, a single regular file left under the entry's hidden names (names
    // this program made) is the one it was wiping, and its wipe is finished. Two such files
    // are left alone, as is either while the name holds nothing: one of them may be whole.
    std::vector<const std::string*> unknown;
    const bool told = dir.ByPrint(source) || dir.ByPrint(known);
    for (const std::string* p : {&hidden, &old}) {
        fl::EntryInfo info;
        if (told && fl::GetEntryInfoAt(dir.fd(), *p, info) == 0 && info.IsRegular) unknown.push_back(p);
    }
    fl::EntryInfo holder;
    const bool nameHolds = fl::GetEntryInfoAt(dir.fd(), name, holder) == 0 && holder.IsRegular;
    if (unknown.size() == 1 && nameHolds) {
        fl::EntryInfo info;
        if (fl::GetEntryInfoAt(dir.fd(), *unknown[0], info) == 0) dir.WipeIfItIs(*unknown[0], info, true);
    }
    fl::FsyncOpenFolder(dir.fd());
    Identity ignored;
    fl::EntryInfo left;
    return !dir.Leads(hidden, source) && !dir.Leads(old, source) && !resultAt(hidden, ignored) &&
           !resultAt(old, ignored) &&
           !(unknown.size() == 1 && nameHolds &&
             (fl::GetEntryInfoAt(dir.fd(), hidden, left) == 0 || fl::GetEntryInfoAt(dir.fd(), old, left) == 0));
}

}  // namespace

std::string FileStamp(const std::string& path) {
    fl::EntryInfo info;
    if (fl::GetEntryInfo(LongPathPrefix + path, info) != 0 || !info.IsRegular) return {};
    return std::to_string(info.Size) + ":" + std::to_string(info.ModifiedSec) + "." +
           std::to_string(info.ModifiedNsec) + ":" + std::to_string(info.Device) + "." +
           std::to_string(info.Inode);
}

std::vector<std::string> OpenCopyFields(const std::string& copy, const std::string& protectedFile,
                                        const std::string& folder, const std::string& stamp,
                                        const std::string& sourceStamp, const std::string& givenTo) {
    if (givenTo.empty()) return {copy, protectedFile, folder, stamp, sourceStamp};
    return {copy, protectedFile, folder, stamp, sourceStamp, givenTo};
}

bool WipeFolderOfTemporaries(const std::string& folder) { return WipeFolder(folder); }

int RecoverWorkFolder(const std::string& workFolder, std::vector<InPlaceCopy>* copies) {
    const std::string folder = RemoveBackslash(workFolder);
    if (folder.empty()) return ENOENT;
    if (int e = fl::CheckPrivateFolder(folder)) return e;
    fl::SetJournalFolder(folder);
    std::vector<fl::EndedJournal> journals;
    if (int e = fl::TakeEndedJournals(folder, journals)) return e;
    int code = 0;
    // Every journal's entries, kind by kind: replacements first (their hidden names may lie in a
    // folder that goes later), then temporaries, then folders of temporaries, and the
    // open-in-place copies last, so that a copy already given up for wiping is never handed out.
    struct Item {
        const fl::JournalEntry* entry;
        size_t journal;
    };
    std::vector<Item> order;
    for (char kind : {fl::JournalKind::Replace, fl::JournalKind::WipeFile, fl::JournalKind::WipeFolder,
                      fl::JournalKind::OpenCopy})
        for (size_t j = 0; j < journals.size(); ++j)
            for (const fl::JournalEntry& entry : journals[j].Entries)
                if (entry.Kind == kind) order.push_back({&entry, j});
    for (size_t j = 0; j < journals.size(); ++j)
        for (const fl::JournalEntry& entry : journals[j].Entries)
            if (std::none_of(order.begin(), order.end(), [&](const Item& i) { return i.entry == &entry; }))
                order.push_back({&entry, j});
    std::vector<bool> allSettled(journals.size(), true);
    // The folders of copies that some entry gives up for wiping, or whose content some entry
    // gave to its protected file, and of copies already handed out: such a copy is never
    // offered (again).
    std::vector<std::string> wiped, handedOut;
    for (const Item& item : order) {
        const auto& f = item.entry->Fields;
        if (item.entry->Kind == fl::JournalKind::WipeFolder && WipeFields(f) && PrivateFolderShape(f[0], folder))
            wiped.push_back(f[0]);
    }
    auto listed = [](const std::vector<std::string>& list, const std::string& copyFolder) {
        return std::find(list.begin(), list.end(), copyFolder) != list.end();
    };
    // Asked once the replacements are settled: the protected file is the result a write-back of
    // the copy in folder was giving its content to.
    auto given = [&](const std::string& copyFolder) {
        for (const Item& item : order) {
            const auto& f = item.entry->Fields;
            if (item.entry->Kind == fl::JournalKind::OpenCopy && f.size() > 5 && !f[5].empty() &&
                f[2] == copyFolder && OpenCopyShape(f, folder) && FileStamp(f[1]) == f[5])
                return true;
        }
        return false;
    };
    for (const Item& item : order) {
        const fl::JournalEntry& entry = *item.entry;
        bool settled = false;
        const auto& f = entry.Fields;
        // An entry of a shape this program does not write is dropped, and touches nothing.
        bool shaped = true;
        switch (entry.Kind) {
        case fl::JournalKind::WipeFile: shaped = WipeFields(f) && WipeFileShape(f[0], folder); break;
        case fl::JournalKind::WipeFolder: shaped = WipeFields(f) && PrivateFolderShape(f[0], folder); break;
        case fl::JournalKind::Replace: shaped = ReplaceShape(f); break;
        case fl::JournalKind::OpenCopy: shaped = OpenCopyShape(f, folder); break;
        default: break;
        }
        if (!shaped) continue;
        switch (entry.Kind) {
        case fl::JournalKind::WipeFile:
            settled = WipeRecordedFile(f[0], folder, RecordedWith(f));
            break;
        case fl::JournalKind::WipeFolder:
            if (f.size() == 3) {
                const fl::EntryInfo identity = Recorded(f[1], f[2]);
                settled = WipeFolder(f[0], &identity);
            } else {
                settled = WipeFolder(f[0]);
            }
            break;
        case fl::JournalKind::Replace:
            settled = SettleReplace(f);
            break;
        case fl::JournalKind::OpenCopy: {
            InPlaceCopy orphan;
            orphan.Copy = f[0];
            orphan.ProtectedFile = f[1];
            orphan.Folder = f[2];
            if (f.size() > 4) orphan.SourceStamp = f[4];
            if (listed(wiped, orphan.Folder) || listed(handedOut, orphan.Folder)) {
                // Given up for wiping (that entry settles it), or a second entry of a copy
                // already handed out.
                settled = true;
                break;
            }
            if (!fl::FileExists(LongPathPrefix + orphan.Copy) || given(orphan.Folder)) {
                // A copy that is gone leaves only its folder; one whose content the protected
                // file holds is only something to wipe.
                settled = WipeFolder(orphan.Folder);
                break;
            }
            if (f.size() > 5) {
                // Recorded for the step of a write-back that did not take place: the copy's
                // first entry offers it.
                settled = true;
                break;
            }
            if (!copies) break;  // nobody to ask: it stays recorded
            if (f[3].empty()) {
                // The copy was never complete, so no program had it: it just goes.
                settled = WipeFolder(orphan.Folder);
                break;
            }
            orphan.Changed = FileStamp(orphan.Copy) != f[3];
            // Taken over: this run's journal records it until the caller settles it.
            if (fl::JournalRecord(folder, fl::JournalKind::OpenCopy, f, orphan.Id) != 0) break;
            handedOut.push_back(orphan.Folder);
            copies->push_back(orphan);
            settled = true;
            break;
        }
        default:
            settled = false;  // an entry this program does not know stays as it is
        }
        if (!settled) {
            allSettled[item.journal] = false;
            if (code == 0) code = EAGAIN;
        }
    }
    for (size_t j = 0; j < journals.size(); ++j) journals[j].Release(allSettled[j]);
    return code;
}
