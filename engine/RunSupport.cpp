#include "engine/RunSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "engine/FileHelpers.h"
#include "engine/FileIdentity.h"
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

bool SameFile(const fl::EntryInfo& a, const fl::EntryInfo& b) {
    return a.IsRegular && b.IsRegular && a.Inode != 0 && a.Device == b.Device && a.Inode == b.Inode;
}

bool OwnPrivateFolder(const fl::EntryInfo& info) {
    return info.IsFolder && info.Owner == ::geteuid() && (info.Mode & 077) == 0;
}

namespace {

// A work file of an in-place run: the journal entry that records it, the file as its
// descriptor described it when it was made, and the work folder it was made in, held open since.
// Every step on the name acts only while the name leads to that file, and every way of removing
// it also forgets its entry.
struct WorkRecord {
    uint64_t Id = 0;
    fl::EntryInfo Made;
    std::shared_ptr<fl::FileHandle> Folder;
};

std::map<std::string, WorkRecord>& RecordedWork() {
    static std::map<std::string, WorkRecord> map;
    return map;
}

const WorkRecord* RecordOfWork(const std::string& path) {
    auto it = RecordedWork().find(path);
    return it == RecordedWork().end() ? nullptr : &it->second;
}

// The entry and the held folder go, whatever the name leads to.
void ForgetRecordOf(const std::string& path) {
    auto& map = RecordedWork();
    auto it = map.find(path);
    if (it == map.end()) return;
    fl::JournalForget(it->second.Id);
    map.erase(it);
}

// The entry goes once the name no longer leads to the run's work file; without flush its mark
// waits for the journal's next flushed record (JournalForget).
void ForgetWork(const std::string& path, bool flush = true) {
    auto& map = RecordedWork();
    auto it = map.find(path);
    if (it == map.end()) return;
    fl::EntryInfo named;
    if (fl::GetEntryInfo(LongPathPrefix + path, named) == 0 && SameFile(named, it->second.Made)) return;
    fl::JournalForget(it->second.Id, flush);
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


std::string RoomyName(const std::string& folder, const std::string& name) {
    const size_t limit = size_t(fl::NameLimit(LongPathPrefix + folder));
    return name.size() + std::string("(10000)").size() <= limit ? name : std::string("vc");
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
    if (int e = fl::CheckTrustedFolder(folder)) return e;
    // The folder is held from here on: the work file is looked for only in the folder it was made in.
    auto held = std::make_shared<fl::FileHandle>();
    if (int e = fl::OpenFolder(LongPathPrefix + folder, false, held->ref())) return e;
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
            // The file as its own descriptor describes it: the entry and every later step name
            // this very file, whatever comes under the name.
            WorkRecord record{id, {}, held};
            fl::EntryInfo inHeld;
            if ((e = fl::GetOpenFileInfo(out.get(), record.Made)) == 0 &&
                (fl::GetEntryInfoAt(held->get(), FileNamePart(Output), inHeld) != 0 || !SameFile(inHeld, record.Made)))
                e = ChangedDuringRunCode;  // the folder's name led elsewhere by the time of the create
            if (e != 0) {
                out.close(false);
                WipeIfItIs(Output, record.Made);
                fl::JournalForget(id);
                break;
            }
            fl::JournalAmend(id, fl::JournalKind::WipeFile,
                             {Output, std::to_string(record.Made.Device), std::to_string(record.Made.Inode)});
            RecordedWork()[Output] = record;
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
    const WorkRecord* work = RecordOfWork(Output);
    if (work && work->Folder && !LeadsTo(Output, work->Made)) {
        // The name leads to another file now (the work folder renamed away and another put in its
        // place): what is under the name is not this run's. The run's own file is wiped in the
        // folder it was made in, wherever that went.
        fl::FileHandle file;
        fl::EntryInfo opened;
        const int dir = work->Folder->get();
        bool removed = false;
        if (fl::OpenReadAt(dir, FileNamePart(Output), file.ref()) == 0 && fl::GetOpenFileInfo(file.get(), opened) == 0 &&
            SameFile(opened, work->Made))
            WipeOpenFileIn(dir, file.get(), FileNamePart(Output), Output, removed);
        fl::EntryInfo left;
        if (fl::GetEntryInfoAt(dir, FileNamePart(Output), left) != 0 || !SameFile(left, work->Made))
            if (fl::FsyncOpenFolder(dir) == 0) ForgetRecordOf(Output);
        return code;
    }
    if (Output.empty() || !fl::FileExists(LongPathPrefix + Output)) {
        ForgetWork(Output);
        return code;
    }
    int e = WipeFile(Output, FileBar, TotalBar, WipeLabel);
    ForgetWork(Output);
    return e != 0 ? e : code;
}

namespace {

// The complete result as the run left it, held through its folder: every step on it acts on
// this file and in this folder, whatever the path leads to by then.
struct HeldWork {
    std::string Path;
    std::string Name;
    std::shared_ptr<fl::FileHandle> Folder;
    fl::FileHandle File;
    fl::EntryInfo Info;  // as its descriptor describes it
    int Dir() const { return Folder->get(); }
    void Release() {
        File.close(false);
        Folder.reset();
    }
};

// Opens the result in its folder: for a work file of this run's CreateOutput the folder it was
// made in (held since), else the folder its path names now. The folder must be this user's
// private folder, and a work file of this run the very file made; and the path must still lead
// to that folder and that file. ChangedDuringRunCode otherwise; File then stays open only when it
// is this run's own work file (which the caller then wipes through the held folder).
int HoldWork(const std::string& path, HeldWork& work) {
    work.Path = path;
    work.Name = FileNamePart(path);
    const WorkRecord* made = RecordOfWork(path);
    if (made && made->Folder) {
        work.Folder = made->Folder;
    } else {
        work.Folder = std::make_shared<fl::FileHandle>();
        if (fl::OpenFolder(LongPathPrefix + fl::FolderOf(path), false, work.Folder->ref()) != 0)
            return ChangedDuringRunCode;
    }
    fl::EntryInfo folder, named;
    if (fl::GetOpenFileInfo(work.Dir(), folder) != 0 || !OwnPrivateFolder(folder)) return ChangedDuringRunCode;
    if (int e = fl::OpenReadAt(work.Dir(), work.Name, work.File.ref()))
        return e == ENOENT || e == ELOOP ? ChangedDuringRunCode : e;
    if (int e = fl::GetOpenFileInfo(work.File.get(), work.Info)) return e;
    if (!work.Info.IsRegular || (made && !SameFile(work.Info, made->Made))) {
        work.File.close(false);
        return ChangedDuringRunCode;
    }
    // The work folder renamed away and another put in its place: the name leads elsewhere.
    if (fl::GetEntryInfo(LongPathPrefix + path, named) != 0 || !SameFile(named, work.Info)) return ChangedDuringRunCode;
    return 0;
}

// Wipes the run's own work file through its descriptor in the folder it was made in; once its
// name is gone from that folder on the disk, its entry goes, whatever the path leads to now.
// Returns the wipe's code, else a failed flush's.
int WipeHeldWork(HeldWork& work) {
    bool removed = false;
    const int e = WipeOpenFileIn(work.Dir(), work.File.get(), work.Name, work.Path, removed);
    if (!removed) return e;
    // Flushed: the removal of the work file's name is on the disk before its entry goes.
    const int s = fl::FsyncOpenFolder(work.Dir());
    if (s == 0) ForgetRecordOf(work.Path);
    return e != 0 ? e : s;
}

// Brings the complete result to its hidden name beside the source: renamed out of its held
// folder on the same file system (that folder fsynced before its entry is forgotten); across
// file systems copied from its descriptor (the copy appears only when complete) and the work
// file wiped through it, whose failure goes to wipeCode.
// A failed fsync of the work folder goes to syncCode (the result then stands beside, and the
// work file's entry stays).
int BringBeside(HeldWork& work, const std::string& Hidden, bool sameDevice, int& wipeCode, int& syncCode) {
    if (sameDevice) {
        if (int e = fl::MoveOutOf(work.Dir(), work.Name, LongPathPrefix + Hidden)) return e;
        // Flushed: the work folder no longer holds the name on the disk either; only then its
        // entry goes.
        syncCode = fl::FsyncOpenFolder(work.Dir());
        // The mark itself need not be flushed: a next start that still finds the entry finds
        // nothing under the work file's name, and leaves whatever another file stands there.
        if (syncCode == 0) ForgetWork(work.Path, false);
        return 0;
    }
    if (int e = fl::CopyOpenFile(work.File.get(), LongPathPrefix + Hidden)) return e;
    wipeCode = WipeHeldWork(work);
    return 0;
}

}  // namespace

int MessageEntryOf(int code) {
    switch (code) {
    case ChangedDuringRunCode: return 124;
    case OtherNamesCode: return 125;
    case KeptBesideCode: return 126;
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

}  // namespace

namespace {

// The names of one step of a replacement: the source's name, the result's hidden name and the
// source's second hidden name, and the two files by their identities.
struct Step {
    const std::string& Name;
    const std::string& Hidden;
    const std::string& Old;
    const fl::EntryInfo& Original;
    const fl::EntryInfo& Result;
};

// Within MoveWay: another file took the name between its two moves.
constexpr int NameTakenCode = -1;

// What came onto the name in place of the result goes back to the result's hidden name, and
// the source (under its second hidden name) to its own name while that is free.
int UndoWrongStep(const Step& s) {
    if (!fl::EntryExists(LongPathPrefix + s.Hidden)) fl::MoveFile(LongPathPrefix + s.Name, LongPathPrefix + s.Hidden);
    if (!fl::EntryExists(LongPathPrefix + s.Name) && LeadsTo(s.Old, s.Original))
        fl::MoveFile(LongPathPrefix + s.Old, LongPathPrefix + s.Name);
    return ChangedDuringRunCode;
}

// The exchange: the hidden result and the name trade places in one step, so the name holds
// the original or the complete result at every instant. A file the system cannot exchange
// gives its code (NoSuchStep) and nothing has changed. Right after, the name must lead to the
// result and the hidden name to the original, else the exchange is undone.
int ExchangeWay(const Step& s) {
    if (int e = fl::ExchangeFiles(LongPathPrefix + s.Hidden, LongPathPrefix + s.Name)) return e;
    if (!LeadsTo(s.Name, s.Result) || !LeadsTo(s.Hidden, s.Original)) {
        // Something else took part in the exchange: it is undone.
        fl::ExchangeFiles(LongPathPrefix + s.Hidden, LongPathPrefix + s.Name);
        return ChangedDuringRunCode;
    }
    return 0;
}

// The link: the original gets a second, hidden name, and the hidden result is renamed over the
// name in one step; the name holds the original or the complete result at every instant. A file
// system without hard links gives its code (NoHardLinks) and nothing has changed.
int LinkWay(const Step& s) {
    if (int e = fl::LinkFile(LongPathPrefix + s.Name, LongPathPrefix + s.Old)) return e;
    auto dropSecondName = [&] {
        if (LeadsTo(s.Name, s.Original) && LeadsTo(s.Old, s.Original)) fl::DeleteFile(LongPathPrefix + s.Old);
    };
    if (!LeadsTo(s.Old, s.Original)) {
        // The name led elsewhere at the step: that second name just goes.
        fl::DeleteFile(LongPathPrefix + s.Old);
        return ChangedDuringRunCode;
    }
    // Only the run's own result is given the name.
    if (!LeadsTo(s.Hidden, s.Result)) {
        dropSecondName();
        return ChangedDuringRunCode;
    }
    if (int e = fl::ReplaceFile(LongPathPrefix + s.Hidden, LongPathPrefix + s.Name)) {
        dropSecondName();
        return e;
    }
    return LeadsTo(s.Name, s.Result) ? 0 : UndoWrongStep(s);
}

// The move, where the file system has neither exchange nor hard links: the original is renamed
// to its hidden name, then the result onto the name. Between the two moves the name holds
// nothing (a crash there is finished by the next start); another file that takes the name in
// that gap keeps it: NameTakenCode, with the original and the result under their hidden names.
int MoveWay(const Step& s) {
    if (int e = fl::MoveFile(LongPathPrefix + s.Name, LongPathPrefix + s.Old)) return e;
    auto putBack = [&] {
        if (LeadsTo(s.Old, s.Original) && !fl::EntryExists(LongPathPrefix + s.Name))
            fl::MoveFile(LongPathPrefix + s.Old, LongPathPrefix + s.Name);
    };
    if (!LeadsTo(s.Old, s.Original)) {
        // The name led elsewhere at the step: that entry goes back where it was.
        if (!fl::EntryExists(LongPathPrefix + s.Name)) fl::MoveFile(LongPathPrefix + s.Old, LongPathPrefix + s.Name);
        return ChangedDuringRunCode;
    }
    // Only the run's own result is given the name.
    if (!LeadsTo(s.Hidden, s.Result)) {
        putBack();
        return ChangedDuringRunCode;
    }
    if (int e = fl::MoveFile(LongPathPrefix + s.Hidden, LongPathPrefix + s.Name)) {
        if (e == EEXIST && LeadsTo(s.Old, s.Original)) return NameTakenCode;
        putBack();
        return e;
    }
    return LeadsTo(s.Name, s.Result) ? 0 : UndoWrongStep(s);
}

// Another file took the name between the two moves of MoveWay, and keeps it. The user's
// content stays, protected: the protected result (for a decode, the protected original) is
// moved to the first free numbered name beside the file (Naming) and made durable there; only
// then the other file of the two, the plain one, is wiped. ResultName = where the content is
// kept (its hidden name when no visible one could be had); the code is KeptBesideCode.
int KeepBeside(const Step& s, RunSource& source, bool resultProtected, uint64_t id, std::string& ResultName) {
    const std::string& keep = resultProtected ? s.Hidden : s.Old;
    const std::string folder = fl::FolderOf(s.Name);
    ResultName = keep;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string visible = MakeTargetName(s.Name, false);
        if (visible.empty()) break;
        const int e = fl::MoveFile(LongPathPrefix + keep, LongPathPrefix + visible);
        if (e == 0) {
            ResultName = visible;
            break;
        }
        if (e != EEXIST) break;
    }
    fl::FsyncFolder(LongPathPrefix + folder);
    if (resultProtected) {
        bool removed = false;
        WipeOpenFile(source.File.get(), s.Old, nullptr, nullptr, removed);
    } else {
        WipeIfItIs(s.Hidden, s.Result);
    }
    if (!LeadsTo(s.Old, s.Original) && !LeadsTo(s.Hidden, s.Result)) {
        fl::FsyncFolder(LongPathPrefix + folder);
        fl::JournalForget(id);
    }
    return KeptBesideCode;
}

}  // namespace

int ReplaceSource(const std::string& FileName, RunSource& source, const std::string& Work, ProgressBar* FileBar,
                  ProgressBar* TotalBar, Label* WipeLabel, std::string& ResultName,
                  const std::function<int(const std::string&)>& beforeStep) {
    ResultName.clear();
    const std::string folder = fl::FolderOf(FileName);
    const std::string base = FileNamePart(FileName);
    HeldWork work;
    auto dropWork = [&](int e) {
        if (work.File.valid()) {
            // Through the file the run wrote, in its own folder: nothing else under the name.
            WipeHeldWork(work);
        } else {
            RemoveOwnOutput(Work, nullptr, nullptr, nullptr, 0);
        }
        return e;
    };

    // The name must still lead to the file the run read, unchanged.
    if (int e = source.CheckName(FileName)) return dropWork(e);
    // From here on the result is the file the run wrote, held open in its own folder.
    if (int e = HoldWork(Work, work)) return dropWork(e);
    // Flushed: whatever takes the name is on the disk first, whoever made it (this is the one
    // flush of a result in place): a power cut after the step must not leave the name with an
    // empty or zero-filled file.
    if (int e = fl::Fsync(work.File.get())) return dropWork(e);
    const fl::EntryInfo& original = source.Start;
    // The result keeps the source's permission bits.
    if (int e = fl::SetOpenFilePermissions(work.File.get(), original.Mode & 07777)) return dropWork(e);

    const std::string hidden = FreeHiddenName(folder, base, ".part");
    const std::string old = FreeHiddenName(folder, base, ".old");
    if (hidden.empty() || old.empty() || hidden == old) return dropWork(EEXIST);
    // A result renamed beside keeps its inode; one copied across file systems gets its own,
    // recorded once it is known.
    fl::EntryInfo result = work.Info, folderInfo;
    if (int e = fl::GetEntryInfo(LongPathPrefix + folder, folderInfo)) return dropWork(e);
    const bool sameDevice = result.Device == folderInfo.Device;
    // Recorded under the folder's own path (no symbolic link on the way): the recovery reaches
    // the names only that way.
    const std::string real = RealFolder(folder);
    // Where the file system gives files new numbers at its next mount, the entry also records
    // the fingerprints of the original and of the result, by which the recovery tells them then.
    const bool renumbers = RenumbersFiles(source.File.get());
    const std::string originalPrint = renumbers ? ContentFingerprint(source.File.get()) : std::string();
    std::string resultPrint = renumbers && sameDevice ? ContentFingerprint(work.File.get()) : std::string();
    auto fields = [&](bool withResult) {
        std::vector<std::string> f{AddBackslash(real) + base,
                                   AddBackslash(real) + FileNamePart(hidden),
                                   AddBackslash(real) + FileNamePart(old),
                                   std::to_string(original.Device),
                                   std::to_string(original.Inode),
                                   withResult ? std::to_string(result.Device) : std::string(),
                                   withResult ? std::to_string(result.Inode) : std::string()};
        if (renumbers) {
            f.push_back(originalPrint);
            f.push_back(withResult ? resultPrint : std::string());
        }
        return f;
    };
    uint64_t id = 0;
    if (int e = RecordInJournal(fl::JournalKind::Replace, fields(sameDevice), id)) return dropWork(e);

    // Which of the two is protected: the one kept should another file take the name (MoveWay).
    const bool resultProtected = HoldsProtectedFile(work.File.get());

    // 1. The complete result stands beside the source under its hidden name.
    int code = 0, syncCode = 0;
    if (int e = BringBeside(work, hidden, sameDevice, code, syncCode)) {
        dropWork(e);
        fl::JournalForget(id);
        return e;
    }
    auto leftovers = [&] {
        return LeadsTo(hidden, original) || LeadsTo(old, original) || LeadsTo(hidden, result) || LeadsTo(old, result);
    };
    auto settle = [&](int e) {
        work.File.close(false);
        WipeIfItIs(hidden, result);
        WipeIfItIs(old, result);
        // A result renamed out of the work folder was overwritten in its own blocks just now:
        // whatever a power cut brings back under the work file's name holds nothing of it.
        ForgetWork(Work);
        if (!leftovers()) fl::JournalForget(id);
        return e;
    };
    if (syncCode != 0) return settle(syncCode);
    {
        fl::EntryInfo beside;
        if (int e = fl::GetEntryInfo(LongPathPrefix + hidden, beside)) return settle(e);
        if (!sameDevice) {
            result = beside;
            if (renumbers) {
                fl::FileHandle copy;
                fl::EntryInfo opened;
                if (fl::OpenRead(LongPathPrefix + hidden, copy.ref()) == 0 &&
                    fl::GetOpenFileInfo(copy.get(), opened) == 0 && SameFile(opened, beside))
                    resultPrint = ContentFingerprint(copy.get());
            }
            uint64_t known = 0;
            if (int e = RecordInJournal(fl::JournalKind::Replace, fields(true), known)) return settle(e);
            fl::JournalForget(id);
            id = known;
        }
        if (!SameFile(beside, result)) return settle(ChangedDuringRunCode);
    }
    // The work file's own descriptor is not needed from here on; its lock would stand in the way
    // of the steps on the hidden name.
    work.Release();
    if (beforeStep) {
        if (int e = beforeStep(hidden)) return settle(e);
    }
    // No flush of the folder here: whichever of the arrival beside and the step below a power
    // cut keeps, the entry recorded before them lets the next start finish or undo it, and the
    // flush after the step, before anything is wiped, takes both to the disk.

    // 2. The result takes the name. The check right before the step is as close to it as the
    // calls allow: a change that lands between the two is the one the system leaves open, and
    // the check right after the step finds where it was moved.
    if (int e = source.CheckName(FileName)) return settle(e);
    Step step{FileName, hidden, old, original, result};
    std::string oldContent = hidden;
    int e = ExchangeWay(step);
    if (NoSuchStep(e)) {
        oldContent = old;
        e = LinkWay(step);
        if (NoHardLinks(e)) {
            e = MoveWay(step);
            if (e == NameTakenCode) return KeepBeside(step, source, resultProtected, id, ResultName);
        }
    }
    if (e != 0) return settle(e);
    ResultName = FileName;
    // Flushed: the name holds the result on the disk before the old content is overwritten.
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
        // Flushed: the hidden name is gone on the disk before its entry goes, so that no wiped
        // file is left under a name that nothing records.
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
