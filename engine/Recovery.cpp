#include "engine/Recovery.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "engine/FileHelpers.h"
#include "engine/RunSupport.h"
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

// The regular file a recorded device and inode describe (no file when they are empty).
fl::EntryInfo Recorded(const std::string& dev, const std::string& ino) {
    fl::EntryInfo info;
    if (dev.empty() || ino.empty()) return info;
    info.IsRegular = true;
    info.Device = std::strtoull(dev.c_str(), nullptr, 10);
    info.Inode = std::strtoull(ino.c_str(), nullptr, 10);
    return info;
}

// An in-place replacement: Fields are the source's name, the result's hidden name, the source's
// second hidden name (the ways without an exchange), the source's device and inode, and the
// result's device and inode once known (empty before, and in entries of earlier versions:
// then any other regular file under a hidden name counts as the result).
bool SettleReplace(const std::vector<std::string>& f) {
    if (f.size() < 5) return false;
    const std::string &name = f[0], &hidden = f[1], &old = f[2];
    const fl::EntryInfo source = Recorded(f[3], f[4]);
    const fl::EntryInfo known = f.size() >= 7 ? Recorded(f[5], f[6]) : fl::EntryInfo{};
    auto resultAt = [&](const std::string& path, fl::EntryInfo& result) {
        if (known.IsRegular) {
            result = known;
            return run::LeadsTo(path, known);
        }
        return fl::GetEntryInfo(LongPathPrefix + path, result) == 0 && result.IsRegular &&
               !run::LeadsTo(path, source);
    };
    const std::string folder = fl::FolderOf(name);

    // 1. A name that holds nothing gets the complete result back (the source's old content never).
    if (!Exists(name)) {
        for (const std::string* p : {&hidden, &old}) {
            fl::EntryInfo result;
            if (!resultAt(*p, result)) continue;
            if (fl::MoveFile(LongPathPrefix + *p, LongPathPrefix + name) != 0) return false;
            fl::FsyncFolder(LongPathPrefix + folder);
            break;
        }
    }
    // 2. The source's old content: a second name of the original under the name just goes; once
    // the name holds anything else, it is wiped.
    const bool nameIsSource = run::LeadsTo(name, source);
    for (const std::string* p : {&hidden, &old}) {
        if (!run::LeadsTo(*p, source)) continue;
        if (nameIsSource) fl::DeleteFile(LongPathPrefix + *p);
        else run::WipeIfItIs(*p, source);
    }
    // 3. A result that does not hold the name is wiped.
    for (const std::string* p : {&hidden, &old}) {
        fl::EntryInfo result;
        if (resultAt(*p, result)) run::WipeIfItIs(*p, result);
    }
    fl::FsyncFolder(LongPathPrefix + folder);
    fl::EntryInfo ignored;
    return !run::LeadsTo(hidden, source) && !run::LeadsTo(old, source) && !resultAt(hidden, ignored) &&
           !resultAt(old, ignored);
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
                                        const std::string& sourceStamp) {
    return {copy, protectedFile, folder, stamp, sourceStamp};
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
                if (f.size() > 4) orphan.SourceStamp = f[4];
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
