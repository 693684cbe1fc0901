#include "engine/RunSupport.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "engine/FileHelpers.h"
#include "engine/Naming.h"
#include "engine/ProtectedFile.h"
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

// A name in folder that nothing holds yet: "." + base + a random suffix + ending, or, where
// that would pass the file system's name limit, ".vc" + a random suffix + ending.
std::string FreeHiddenName(const std::string& folder, const std::string& base, const char* ending) {
    const size_t limit = size_t(fl::NameLimit(LongPathPrefix + folder));
    std::string name;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string part = "." + base + RandomSuffix() + ending;
        if (part.size() > limit) part = ".vc" + RandomSuffix().substr(1) + ending;
        name = AddBackslash(folder) + part;
        if (!fl::EntryExists(LongPathPrefix + name)) return name;
    }
    return {};
}

}  // namespace

bool SameFile(const fl::EntryInfo& a, const fl::EntryInfo& b) {
    return a.IsRegular && b.IsRegular && a.Device == b.Device && a.Inode == b.Inode;
}

int RecordInJournal(char kind, const std::vector<std::string>& fields, uint64_t& id) {
    return fl::JournalRecord(RemoveBackslash(WorkFolder), kind, fields, id);
}

std::vector<std::string> WithIdentity(std::vector<std::string> fields, const std::string& made) {
    fl::EntryInfo info;
    if (fl::GetEntryInfo(LongPathPrefix + made, info) != 0 || !(info.IsRegular || info.IsFolder)) return fields;
    fields.push_back(std::to_string(info.Device));
    fields.push_back(std::to_string(info.Inode));
    return fields;
}

void AmendWithIdentity(char kind, const std::vector<std::string>& fields, const std::string& made, uint64_t id) {
    // Once made, the entry names the very file or folder, so that the recovery acts on nothing
    // else under that name. Where this is not recorded, the entry as it stands still holds.
    const std::vector<std::string> known = WithIdentity(fields, made);
    if (known.size() > fields.size()) fl::JournalAmend(id, kind, known);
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
        } else if (kind == fl::JournalKind::WipeFolder) {
            AmendWithIdentity(kind, fields(folder), folder, id);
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
            AmendWithIdentity(fl::JournalKind::WipeFile, {Output}, Output, id);
            RecordedWork()[Output] = id;
        } else {
            fl::JournalForget(id);
        }
    }
    if (e != 0) Output.clear();
    return e;
}

// Copies the open protected file src into dst; isProtected tells whether the copy is one.
int CopyProtectedFile(int src, fl::FileHandle& dst, ProgressBar* TotalBar, bool& isProtected) {
    std::string head;
    int64_t copied = 0;
    std::vector<char> buf(run::BlockSize);
    for (;;) {
        size_t got = 0;
        if (int e = fl::Read(src, buf.data(), buf.size(), got)) return e;
        if (got == 0) break;
        if (int e = fl::WriteAll(dst.get(), buf.data(), got)) return e;
        if (head.size() < size_t(FileSignatureLength))
            head.append(buf.data(), std::min(got, size_t(FileSignatureLength) - head.size()));
        copied += int64_t(got);
        run::Advance(TotalBar, int64_t(got));
        run::ProcessMessages();
    }
    isProtected = copied >= ProtectedHeaderLength && head == std::string(FileSignature, size_t(FileSignatureLength));
    return dst.close(true);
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

int MessageEntryOf(int code) {
    switch (code) {
    case ChangedDuringRunCode: return 124;
    case OtherNamesCode: return 125;
    default: return -1;
    }
}

int RunSource::Open(const std::string& path) {
    Start = fl::EntryInfo{};
    if (int e = fl::OpenRead(LongPathPrefix + path, File.ref())) return e;
    return fl::GetOpenFileInfo(File.get(), Start);
}

int RunSource::AcceptAttributeReset() {
    fl::EntryInfo now;
    if (int e = fl::GetOpenFileInfo(File.get(), now)) return e;
    if (now.Size != Start.Size || now.ModifiedSec != Start.ModifiedSec || now.ModifiedNsec != Start.ModifiedNsec)
        return ChangedDuringRunCode;
    Start = now;
    return 0;
}

int RunSource::CheckName(const std::string& path) const {
    fl::EntryInfo now, named;
    if (!File.valid() || fl::GetOpenFileInfo(File.get(), now) != 0) return ChangedDuringRunCode;
    if (fl::GetEntryInfo(LongPathPrefix + path, named) != 0 || !SameFile(named, now)) return ChangedDuringRunCode;
    if (now.Size != Start.Size || now.ModifiedSec != Start.ModifiedSec || now.ModifiedNsec != Start.ModifiedNsec ||
        now.ChangedSec != Start.ChangedSec || now.ChangedNsec != Start.ChangedNsec)
        return ChangedDuringRunCode;
    return now.Links > 1 ? OtherNamesCode : 0;
}

std::string RunSource::Stamp() const {
    return std::to_string(Start.Device) + "." + std::to_string(Start.Inode) + ":" + std::to_string(Start.Size) + ":" +
           std::to_string(Start.ModifiedSec) + "." + std::to_string(Start.ModifiedNsec) + ":" +
           std::to_string(Start.ChangedSec) + "." + std::to_string(Start.ChangedNsec);
}

bool LeadsTo(const std::string& path, const fl::EntryInfo& identity) {
    fl::EntryInfo info;
    return fl::GetEntryInfo(LongPathPrefix + path, info) == 0 && SameFile(info, identity);
}

bool WipeIfItIs(const std::string& path, const fl::EntryInfo& identity) {
    if (!LeadsTo(path, identity)) return true;
    fl::FileHandle file;
    fl::EntryInfo opened;
    if (fl::OpenReadWrite(LongPathPrefix + path, file.ref()) != 0) return false;
    if (fl::GetOpenFileInfo(file.get(), opened) != 0 || !SameFile(opened, identity)) return !LeadsTo(path, identity);
    bool removed = false;
    WipeOpenFile(file.get(), path, nullptr, nullptr, removed);
    return !LeadsTo(path, identity);
}

namespace {

bool NoSuchStep(int e) { return e == EINVAL || e == ENOSYS || e == ENOTSUP || e == EOPNOTSUPP; }

// The file system has no hard links (FAT, exFAT and the like).
bool NoHardLinks(int e) { return e == EPERM || NoSuchStep(e); }

}  // namespace

namespace {

// The folder's path with every symbolic link resolved; as given when that fails.
std::string RealFolder(const std::string& folder) {
    char* real = ::realpath(folder.c_str(), nullptr);
    if (!real) return folder;
    std::string path = real;
    std::free(real);
    return path;
}

// Flushes the file under path to the disk (not followed through a symbolic link).
int FsyncFile(const std::string& path) {
    const int fd = ::open((LongPathPrefix + path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    fl::FileHandle file(fd);
    return fl::Fsync(file.get());
}

}  // namespace

int ReplaceSource(const std::string& FileName, RunSource& source, const std::string& Work, ProgressBar* FileBar,
                  ProgressBar* TotalBar, Label* WipeLabel, std::string& ResultName,
                  const std::function<int(const std::string&)>& beforeStep) {
    ResultName.clear();
    const std::string folder = fl::FolderOf(FileName);
    const std::string base = FileNamePart(FileName);
    auto dropWork = [&](int e) {
        RemoveOwnOutput(Work, nullptr, nullptr, nullptr, 0);
        return e;
    };

    // The name must still lead to the file the run read, unchanged.
    if (int e = source.CheckName(FileName)) return dropWork(e);
    // Whatever takes the name is on the disk first, whoever made it: a power cut after the
    // step must not leave the name with an empty or zero-filled file.
    if (int e = FsyncFile(Work)) return dropWork(e);
    const fl::EntryInfo& original = source.Start;
    // The result keeps the source's permission bits.
    if (int e = fl::SetPermissions(LongPathPrefix + Work, original.Mode & 07777)) return dropWork(e);

    const std::string hidden = FreeHiddenName(folder, base, ".part");
    const std::string old = FreeHiddenName(folder, base, ".old");
    if (hidden.empty() || old.empty() || hidden == old) return dropWork(EEXIST);
    // A result renamed beside keeps its inode; one copied across file systems gets its own,
    // recorded once it is known.
    fl::EntryInfo result, folderInfo;
    if (int e = fl::GetEntryInfo(LongPathPrefix + Work, result)) return dropWork(e);
    if (int e = fl::GetEntryInfo(LongPathPrefix + folder, folderInfo)) return dropWork(e);
    const bool sameDevice = result.Device == folderInfo.Device;
    // Recorded under the folder's own path (no symbolic link on the way): the recovery reaches
    // the names only that way.
    const std::string real = RealFolder(folder);
    auto fields = [&](bool withResult) {
        return std::vector<std::string>{AddBackslash(real) + base,
                                        AddBackslash(real) + FileNamePart(hidden),
                                        AddBackslash(real) + FileNamePart(old),
                                        std::to_string(original.Device),
                                        std::to_string(original.Inode),
                                        withResult ? std::to_string(result.Device) : std::string(),
                                        withResult ? std::to_string(result.Inode) : std::string()};
    };
    uint64_t id = 0;
    if (int e = RecordInJournal(fl::JournalKind::Replace, fields(sameDevice), id)) return dropWork(e);

    // 1. The complete result stands beside the source under its hidden name.
    int code = 0;
    if (int e = BringBeside(Work, hidden, code)) {
        dropWork(e);
        fl::JournalForget(id);
        return e;
    }
    auto leftovers = [&] {
        return LeadsTo(hidden, original) || LeadsTo(old, original) || LeadsTo(hidden, result) || LeadsTo(old, result);
    };
    auto settle = [&](int e) {
        WipeIfItIs(hidden, result);
        WipeIfItIs(old, result);
        if (!leftovers()) fl::JournalForget(id);
        return e;
    };
    {
        fl::EntryInfo beside;
        if (int e = fl::GetEntryInfo(LongPathPrefix + hidden, beside)) return settle(e);
        if (!sameDevice) {
            result = beside;
            uint64_t known = 0;
            if (int e = RecordInJournal(fl::JournalKind::Replace, fields(true), known)) return settle(e);
            fl::JournalForget(id);
            id = known;
        }
        if (!SameFile(beside, result)) return settle(ChangedDuringRunCode);
    }
    if (beforeStep) {
        if (int e = beforeStep(hidden)) return settle(e);
    }
    if (int e = fl::FsyncFolder(LongPathPrefix + folder)) return settle(e);

    // 2. The result takes the name. The check right before the step is as close to it as the
    // calls allow: a change that lands between the two is the one the system leaves open, and
    // the check right after the step finds where it was moved.
    std::string oldContent = hidden;
    if (int e = source.CheckName(FileName)) return settle(e);
    int e = fl::ExchangeFiles(LongPathPrefix + hidden, LongPathPrefix + FileName);
    if (e == 0) {
        if (!LeadsTo(FileName, result) || !LeadsTo(hidden, original)) {
            // Something else took part in the exchange: it is undone.
            fl::ExchangeFiles(LongPathPrefix + hidden, LongPathPrefix + FileName);
            return settle(ChangedDuringRunCode);
        }
    } else if (NoSuchStep(e)) {
        // No exchange here: the source gets a second hidden name, or where the file system has no
        // hard links it moves to that name, and the result is renamed onto the name.
        oldContent = old;
        bool linked = true;
        e = fl::LinkFile(LongPathPrefix + FileName, LongPathPrefix + old);
        if (NoHardLinks(e)) {
            linked = false;
            e = fl::MoveFile(LongPathPrefix + FileName, LongPathPrefix + old);
        }
        if (e != 0) return settle(e);
        auto putBack = [&] {
            // The source under its own name again: a second name just goes, a moved one comes back
            // unless the name was taken meanwhile.
            if (linked) {
                if (LeadsTo(FileName, original) && LeadsTo(old, original)) fl::DeleteFile(LongPathPrefix + old);
            } else if (LeadsTo(old, original) && !fl::EntryExists(LongPathPrefix + FileName)) {
                fl::MoveFile(LongPathPrefix + old, LongPathPrefix + FileName);
            }
        };
        if (!LeadsTo(old, original)) {
            // The name led elsewhere at the step: that entry goes back where it was.
            if (linked) fl::DeleteFile(LongPathPrefix + old);
            else if (!fl::EntryExists(LongPathPrefix + FileName)) fl::MoveFile(LongPathPrefix + old, LongPathPrefix + FileName);
            return settle(ChangedDuringRunCode);
        }
        e = linked ? fl::ReplaceFile(LongPathPrefix + hidden, LongPathPrefix + FileName)
                   : fl::MoveFile(LongPathPrefix + hidden, LongPathPrefix + FileName);
        if (e != 0) {
            putBack();
            if (!linked && e == EEXIST && LeadsTo(old, original)) {
                // Another program put a new file under the name in the meantime: that file stays,
                // and the old content goes as a save over it would have dropped it.
                bool removed = false;
                WipeOpenFile(source.File.get(), old, nullptr, nullptr, removed);
                e = ChangedDuringRunCode;
            }
            return settle(e);
        }
        if (!LeadsTo(FileName, result)) {
            // What came onto the name was not the result: it goes back to the hidden name and the
            // source to its own.
            if (!fl::EntryExists(LongPathPrefix + hidden))
                fl::MoveFile(LongPathPrefix + FileName, LongPathPrefix + hidden);
            if (!fl::EntryExists(LongPathPrefix + FileName) && LeadsTo(old, original))
                fl::MoveFile(LongPathPrefix + old, LongPathPrefix + FileName);
            return settle(ChangedDuringRunCode);
        }
    }
    if (e != 0) return settle(e);
    ResultName = FileName;
    if (int e = fl::FsyncFolder(LongPathPrefix + folder); e != 0 && code == 0) code = e;

    // 3. Only now the old content goes, overwritten in its own blocks through the descriptor the
    // run read it from. The wipe reports under the source's name, whose row it removes as a
    // wipe of the source would.
    if (WipeLabel) {
        try {
            WipeLabel->SetCaption(Caption(59, base, "..."));
        } catch (...) {
        }
    }
    bool removed = false;
    int wiped = WipeOpenFile(source.File.get(), oldContent, FileBar, TotalBar, removed);
    // The hidden name led to another file by then: that file is left alone.
    if (wiped == 0 && !removed) wiped = ChangedDuringRunCode;
    if (wiped == 0 && FileBar && WipeLabel) {
        try {
            RemoveFileFromList(FileName);
        } catch (...) {
        }
    }
    if (!leftovers()) {
        if (int e = fl::FsyncFolder(LongPathPrefix + folder); e != 0 && code == 0) code = e;
        fl::JournalForget(id);
    }
    return wiped != 0 ? wiped : code;
}

int CompleteRun(bool complete, int code, const std::string& FileName, RunSource& source, const std::string& Target,
                const std::string& Output, bool InPlace, ProgressBar* FileBar, ProgressBar* TotalBar,
                Label* WipeLabel, std::string& ResultName) {
    ResultName.clear();
    if (CancelFlag == 1) return RemoveOwnOutput(Output, FileBar, TotalBar, WipeLabel, code);
    if (!complete) {
        // A source that another program changed during the run (it shrank under the reads, say)
        // is said as such.
        if (InPlace && code != 0 && code != OtherNamesCode && source.File.valid() &&
            source.CheckName(FileName) == ChangedDuringRunCode)
            code = ChangedDuringRunCode;
        return RemoveOwnOutput(Output, FileBar, TotalBar, WipeLabel, code != 0 ? code : ECANCELED);
    }
    if (!InPlace) {
        ResultName = Target;
        return 0;
    }
    return ReplaceSource(FileName, source, Output, FileBar, TotalBar, WipeLabel, ResultName);
}

}  // namespace run
