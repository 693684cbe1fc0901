#include "engine/RunSupport.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <map>

#include "engine/FileHelpers.h"
#include "engine/Naming.h"
#include "engine/Random.h"
#include "engine/Wipe.h"
#include "platform/file/FileLayer.h"

namespace run {

void ProcessMessages() {
    auto& hook = EngineHooks().ProcessMessages;
    if (hook) hook();
}

std::string StatusText(int n) {
    auto& hook = EngineHooks().StatusText;
    return hook ? hook(n) : std::string();
}

void TaskbarProgress(int64_t done, int64_t total) {
    if (CommandLineFile.empty()) return;
    auto& hook = EngineHooks().SetTaskbarProgress;
    if (hook) hook(done, total);
}

void AddFileToList(const std::string& fullPath) {
    auto& hook = EngineHooks().AddFileToList;
    if (hook) hook(fullPath);
}

void RemoveFileFromList(const std::string& fullPath) {
    auto& hook = EngineHooks().RemoveFileFromList;
    if (hook) hook(fullPath);
}

void ProcessMessagesQuietly() {
    try {
        ProcessMessages();
    } catch (...) {
    }
}

std::string Caption(int n, const std::string& name, const char* suffix) {
    return StatusText(n) + " \"" + name + "\"" + suffix;
}

namespace {

// Work files of in-place runs and the journal entries that record them, so that every way of
// removing one also forgets its entry.
std::map<std::string, uint64_t>& RecordedWork() {
    static std::map<std::string, uint64_t> map;
    return map;
}

void ForgetWork(const std::string& path) {
    auto& map = RecordedWork();
    auto it = map.find(path);
    if (it == map.end() || fl::EntryExists(LongPathPrefix + path)) return;
    fl::JournalForget(it->second);
    map.erase(it);
}

// "." + 8 random hex digits.
std::string RandomSuffix() {
    char suffix[16];
    std::snprintf(suffix, sizeof(suffix), ".%02x%02x%02x%02x", RandomByte(), RandomByte(), RandomByte(),
                  RandomByte());
    return suffix;
}

// A name in folder that nothing holds yet: "." + base + a random suffix + ending.
std::string FreeHiddenName(const std::string& folder, const std::string& base, const char* ending) {
    std::string name;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = AddBackslash(folder) + "." + base + RandomSuffix() + ending;
        if (!fl::EntryExists(LongPathPrefix + name)) return name;
    }
    return {};
}

}  // namespace

int RecordInJournal(char kind, const std::vector<std::string>& fields, uint64_t& id) {
    return fl::JournalRecord(RemoveBackslash(WorkFolder), kind, fields, id);
}

int MakeRecordedFolder(const std::string& parent, const std::string& prefix, char kind,
                       const std::function<std::vector<std::string>(const std::string&)>& fields,
                       std::string& folder, uint64_t& id) {
    id = 0;
    int e = EEXIST;
    for (int attempt = 0; attempt < 100 && e == EEXIST; ++attempt) {
        folder = AddBackslash(parent) + prefix + RandomSuffix().substr(1);
        if (fl::EntryExists(LongPathPrefix + folder)) continue;
        if ((e = RecordInJournal(kind, fields(folder), id)) != 0) return e;
        e = ::mkdir(folder.c_str(), 0700) == 0 ? 0 : errno;
        if (e != 0) {
            fl::JournalForget(id);
            id = 0;
        }
    }
    return e;
}

int CreateOutput(const std::string& FileName, bool InPlace, std::string& Target, std::string& Output,
                 fl::FileHandle& out) {
    if (!InPlace) {
        // Each failed try leaves one more name taken, so this ends within 10001 tries.
        for (;;) {
            if (Target.empty()) return EEXIST;
            int e = fl::CreateNew(LongPathPrefix + Target, out.ref(), 0600);
            if (e == 0) {
                Output = Target;
                return 0;
            }
            if (e != EEXIST) return e;
            std::string next = MakeTargetName(FileName, false);
            if (next == Target) return e;  // the name is a folder or other entry: no file goes there
            Target = next;
        }
    }
    std::string folder = RemoveBackslash(WorkFolder);
    if (folder.empty()) return ENOENT;
    if (int e = fl::CheckPrivateFolder(folder)) return e;
    // The work file is recorded before it is made, so that a crash leaves nothing the next start
    // does not find. A work file of an earlier run is never reused.
    int e = EEXIST;
    for (int attempt = 0; attempt < 100 && e == EEXIST; ++attempt) {
        Output = AddBackslash(WorkFolder) + FileNamePart(Target) + (attempt == 0 ? std::string() : RandomSuffix());
        if (fl::EntryExists(LongPathPrefix + Output)) continue;
        uint64_t id = 0;
        if ((e = RecordInJournal(fl::JournalKind::WipeFile, {Output}, id)) != 0) break;
        e = fl::CreateNew(LongPathPrefix + Output, out.ref(), 0600);
        if (e == 0) {
            RecordedWork()[Output] = id;
        } else {
            fl::JournalForget(id);
        }
    }
    if (e != 0) Output.clear();
    return e;
}

int RemoveOwnOutput(const std::string& Output, ProgressBar* FileBar, ProgressBar* TotalBar, Label* WipeLabel,
                    int code) {
    if (Output.empty() || !fl::FileExists(LongPathPrefix + Output)) {
        ForgetWork(Output);
        return code;
    }
    int e = WipeFile(Output, FileBar, TotalBar, WipeLabel);
    ForgetWork(Output);
    return e != 0 ? e : code;
}

namespace {

// Brings the complete result to its hidden name beside the source: renamed on the same file
// system; across file systems copied (the copy appears only when complete) and the work file
// wiped, whose failure goes to wipeCode.
int BringBeside(const std::string& Work, const std::string& Hidden, int& wipeCode) {
    fl::EntryInfo work, folder;
    if (int e = fl::GetEntryInfo(LongPathPrefix + Work, work)) return e;
    if (int e = fl::GetEntryInfo(LongPathPrefix + fl::FolderOf(Hidden), folder)) return e;
    if (work.Device == folder.Device) {
        int e = fl::MoveFile(LongPathPrefix + Work, LongPathPrefix + Hidden);
        ForgetWork(Work);
        return e;
    }
    if (int e = fl::CopyFile(LongPathPrefix + Work, LongPathPrefix + Hidden)) return e;
    wipeCode = RemoveOwnOutput(Work, nullptr, nullptr, nullptr, 0);
    return 0;
}

}  // namespace

int ReplaceSource(const std::string& FileName, const std::string& Work, ProgressBar* FileBar,
                  ProgressBar* TotalBar, Label* WipeLabel, std::string& ResultName) {
    ResultName.clear();
    const std::string folder = fl::FolderOf(FileName);
    const std::string base = FileNamePart(FileName);
    auto dropWork = [&](int e) {
        RemoveOwnOutput(Work, nullptr, nullptr, nullptr, 0);
        return e;
    };

    fl::EntryInfo source;
    if (int e = fl::GetEntryInfo(LongPathPrefix + FileName, source)) return dropWork(e);
    if (!source.IsRegular) return dropWork(EINVAL);
    // The result keeps the source's permission bits.
    if (int e = fl::SetPermissions(LongPathPrefix + Work, source.Mode & 07777)) return dropWork(e);

    const std::string hidden = FreeHiddenName(folder, base, ".part");
    const std::string old = FreeHiddenName(folder, base, ".old");
    if (hidden.empty() || old.empty() || hidden == old) return dropWork(EEXIST);
    const std::string dev = std::to_string(source.Device), ino = std::to_string(source.Inode);
    uint64_t id = 0;
    if (int e = RecordInJournal(fl::JournalKind::Replace, {FileName, hidden, old, dev, ino}, id))
        return dropWork(e);

    // 1. The complete result stands beside the source under its hidden name.
    int code = 0;
    if (int e = BringBeside(Work, hidden, code)) {
        dropWork(e);
        fl::JournalForget(id);
        return e;
    }
    auto dropHidden = [&](int e) {
        WipeFile(hidden, nullptr, nullptr, nullptr);
        if (!fl::EntryExists(LongPathPrefix + hidden)) fl::JournalForget(id);
        return e;
    };
    if (int e = fl::FsyncFolder(LongPathPrefix + folder)) return dropHidden(e);

    // 2. The names change places in one step; the source's old content then is under the
    // hidden name. Where the file system cannot exchange, the source gets a second hidden name
    // first and the result is renamed over the source's name.
    std::string oldContent = hidden;
    int e = fl::ExchangeFiles(LongPathPrefix + hidden, LongPathPrefix + FileName);
    if (e == EINVAL || e == ENOSYS || e == ENOTSUP || e == EOPNOTSUPP) {
        oldContent = old;
        e = fl::LinkFile(LongPathPrefix + FileName, LongPathPrefix + old);
        if (e == 0) {
            e = fl::ReplaceFile(LongPathPrefix + hidden, LongPathPrefix + FileName);
            if (e != 0) fl::DeleteFile(LongPathPrefix + old);
        }
    }
    if (e != 0) return dropHidden(e);
    ResultName = FileName;
    if (int e = fl::FsyncFolder(LongPathPrefix + folder); e != 0 && code == 0) code = e;

    // 3. Only now the old content goes, overwritten in its own blocks. The wipe reports under
    // the source's name, whose row it removes as a wipe of the source would.
    if (WipeLabel) {
        try {
            WipeLabel->SetCaption(Caption(59, base, "..."));
        } catch (...) {
        }
    }
    int wiped = WipeFile(oldContent, FileBar, TotalBar, nullptr);
    if (wiped == 0 && FileBar && WipeLabel) {
        try {
            RemoveFileFromList(FileName);
        } catch (...) {
        }
    }
    if (!fl::EntryExists(LongPathPrefix + oldContent)) {
        if (int e = fl::FsyncFolder(LongPathPrefix + folder); e != 0 && code == 0) code = e;
        fl::JournalForget(id);
    }
    return wiped != 0 ? wiped : code;
}

int CompleteRun(bool complete, int code, const std::string& FileName, const std::string& Target,
                const std::string& Output, bool InPlace, ProgressBar* FileBar, ProgressBar* TotalBar,
                Label* WipeLabel, std::string& ResultName) {
    ResultName.clear();
    if (CancelFlag == 1) return RemoveOwnOutput(Output, FileBar, TotalBar, WipeLabel, code);
    if (!complete) return RemoveOwnOutput(Output, FileBar, TotalBar, WipeLabel, code != 0 ? code : ECANCELED);
    if (!InPlace) {
        ResultName = Target;
        return 0;
    }
    return ReplaceSource(FileName, Output, FileBar, TotalBar, WipeLabel, ResultName);
}

}  // namespace run
