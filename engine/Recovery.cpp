#include "engine/Recovery.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "engine/FileHelpers.h"
#include "engine/Wipe.h"
#include "platform/file/FileLayer.h"

namespace {

bool Exists(const std::string& path) { return fl::EntryExists(LongPathPrefix + path); }

// Wipes a file an entry names, if it is there; true when it is gone.
bool WipeIfThere(const std::string& path) {
    fl::EntryInfo info;
    if (fl::GetEntryInfo(LongPathPrefix + path, info) != 0) return !Exists(path);
    if (info.IsRegular || info.IsSymlink) WipeFile(path, nullptr, nullptr, nullptr);
    return !Exists(path);
}

// A private folder of temporaries: its files are wiped, then the folder goes. Nothing is done
// with a folder that is not this user's own (a link in its place included).
bool WipeFolder(const std::string& folder) {
    if (!Exists(folder)) return true;
    if (fl::CheckPrivateFolder(folder) != 0) return false;
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* ent = ::readdir(d)) {
            const std::string name = ent->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(d);
    }
    for (const std::string& name : names) WipeIfThere(AddBackslash(folder) + name);
    ::rmdir(folder.c_str());
    return !Exists(folder);
}

bool IsFileOf(const std::string& path, const std::string& dev, const std::string& ino, bool& exists) {
    fl::EntryInfo info;
    exists = fl::GetEntryInfo(LongPathPrefix + path, info) == 0;
    return exists && info.IsRegular && std::to_string(info.Device) == dev && std::to_string(info.Inode) == ino;
}

// An in-place replacement: Fields are the source's name, the result's hidden name, the second
// hidden name of the link fallback, and the source's device and inode when it was recorded.
bool SettleReplace(const std::vector<std::string>& f) {
    if (f.size() < 5) return false;
    const std::string &name = f[0], &hidden = f[1], &old = f[2], &dev = f[3], &ino = f[4];
    bool nameThere = false, hiddenThere = false, oldThere = false;
    const bool nameIsOriginal = IsFileOf(name, dev, ino, nameThere);
    const bool hiddenIsOriginal = IsFileOf(hidden, dev, ino, hiddenThere);
    const bool oldIsOriginal = IsFileOf(old, dev, ino, oldThere);

    if (!nameThere) {
        // The name holds nothing: a hidden whole file is put back (the hidden name is only ever
        // given to a complete result or, after the exchange, to the original).
        const std::string back = hiddenThere ? hidden : oldThere ? old : std::string();
        if (back.empty()) return true;
        if (fl::MoveFile(LongPathPrefix + back, LongPathPrefix + name) != 0) return false;
        fl::FsyncFolder(LongPathPrefix + fl::FolderOf(name));
        return SettleReplace(f);
    }
    if (nameIsOriginal) {
        // The names were never exchanged: the original stands. A second name of it goes
        // without touching its content; a result that never took the name is wiped.
        if (oldThere && oldIsOriginal) fl::DeleteFile(LongPathPrefix + old);
        else if (oldThere) WipeIfThere(old);
        if (hiddenThere && !hiddenIsOriginal) WipeIfThere(hidden);
        else if (hiddenThere) fl::DeleteFile(LongPathPrefix + hidden);
    } else {
        // The complete result holds the name: the old content is wiped under its hidden name.
        if (hiddenThere) WipeIfThere(hidden);
        if (oldThere) WipeIfThere(old);
    }
    fl::FsyncFolder(LongPathPrefix + fl::FolderOf(name));
    return !Exists(hidden) && !Exists(old);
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
                                        const std::string& folder, const std::string& stamp) {
    return {copy, protectedFile, folder, stamp};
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
    for (fl::EndedJournal& journal : journals) {
        bool allSettled = true;
        // Replacements first (their hidden names may lie in a folder that goes later), then
        // temporaries, then folders of temporaries, and the open-in-place copies last, so that
        // a copy already given up for wiping is never handed out.
        std::vector<const fl::JournalEntry*> order;
        for (char kind : {fl::JournalKind::Replace, fl::JournalKind::WipeFile, fl::JournalKind::WipeFolder,
                          fl::JournalKind::OpenCopy})
            for (const fl::JournalEntry& entry : journal.Entries)
                if (entry.Kind == kind) order.push_back(&entry);
        for (const fl::JournalEntry& entry : journal.Entries)
            if (std::find(order.begin(), order.end(), &entry) == order.end()) order.push_back(&entry);
        for (const fl::JournalEntry* e : order) {
            const fl::JournalEntry& entry = *e;
            bool settled = false;
            const auto& f = entry.Fields;
            switch (entry.Kind) {
            case fl::JournalKind::WipeFile:
                settled = f.empty() || WipeIfThere(f[0]);
                break;
            case fl::JournalKind::WipeFolder:
                settled = f.empty() || WipeFolder(f[0]);
                break;
            case fl::JournalKind::Replace:
                settled = SettleReplace(f);
                break;
            case fl::JournalKind::OpenCopy: {
                if (f.size() < 4) {
                    settled = true;
                    break;
                }
                InPlaceCopy orphan;
                orphan.Copy = f[0];
                orphan.ProtectedFile = f[1];
                orphan.Folder = f[2];
                if (!fl::FileExists(LongPathPrefix + orphan.Copy)) {
                    // A copy that is gone leaves only its folder.
                    settled = WipeFolder(orphan.Folder);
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
                copies->push_back(orphan);
                settled = true;
                break;
            }
            default:
                settled = false;  // an entry this program does not know stays as it is
            }
            if (!settled) {
                allSettled = false;
                if (code == 0) code = EAGAIN;
            }
        }
        journal.Release(allSettled);
    }
    return code;
}
