#include "engine/InPlaceCopy.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/Decode.h"
#include "engine/Encode.h"
#include "engine/FileHelpers.h"
#include "engine/KeyCheck.h"
#include "engine/ProtectedFile.h"
#include "engine/Naming.h"
#include "engine/RunSupport.h"
#include "engine/Wipe.h"
#include "platform/file/FileLayer.h"

namespace {

// The runtime folder by its resolved path; empty when it is not set to an absolute path of an
// existing folder.
std::string RuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    fl::EntryInfo info;
    if (!runtime || runtime[0] != '/' || fl::GetEntryInfo(runtime, info) != 0 || !info.IsFolder) return {};
    char* real = ::realpath(runtime, nullptr);
    if (!real) return {};
    const std::string folder = real;
    std::free(real);
    return folder;
}

}  // namespace

std::string InPlaceCopyBaseName() {
    const std::string runtime = RuntimeFolder();
    return runtime.empty() ? std::string() : AddBackslash(runtime) + "veltrocase";
}

namespace {

// Why a folder cannot hold the copies, for the message that says so.
std::string Refusal(const std::string& folder, int code) { return folder + ": " + fl::SystemMessage(code); }

}  // namespace

std::string InPlaceCopyBase(std::string* refusal) {
    std::string why;
    // The runtime folder must be this user's own and closed to others before anything is made
    // in it, and so must the folder made there, and no one else may change a folder on the way
    // to them: another user's folder (after su), one that anyone may write to, a link, or a
    // folder under one that others may rename may hand the plain copy to someone else.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        const std::string folder = RemoveBackslash(runtime);
        std::string real;
        int e = fl::CheckTrustedFolder(folder, &real);
        if (e == 0) {
            const std::string base = AddBackslash(real) + "veltrocase";
            ::mkdir(base.c_str(), 0700);
            e = fl::CheckTrustedFolder(base);
            if (e == 0) return base;
            why = Refusal(base, e);
        } else {
            why = Refusal(folder, e);
        }
    }
    const std::string work = RemoveBackslash(WorkFolder);
    const int e = work.empty() ? ENOENT : fl::CheckTrustedFolder(work);
    if (e == 0) return work;
    if (refusal) {
        if (!why.empty()) why += "\n";
        *refusal = why + Refusal(work.empty() ? std::string("work folder") : work, e);
    }
    return {};
}

CopyStorage CopyStorageOf(const std::string& base, std::string* refused, int* why) {
    struct statfs fs {};
    if (!base.empty() && ::statfs(base.c_str(), &fs) == 0 &&
        (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC))
        return CopyStorage::Memory;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') return CopyStorage::NoRuntimeFolder;
    const std::string folder = RemoveBackslash(runtime);
    // The base made in the runtime folder stands under its resolved path (InPlaceCopyBase).
    const std::string resolved = RuntimeFolder();
    const std::string made = AddBackslash(resolved.empty() ? folder : resolved) + "veltrocase";
    if (RemoveBackslash(base) == made) return CopyStorage::NotMemoryBacked;
    // The base is the work folder: the runtime folder, or the one made in it, was refused.
    int e = fl::CheckPrivateFolder(folder);
    std::string which = e != 0 ? folder : made;
    if (e == 0) e = fl::CheckPrivateFolder(made);
    // Both pass on their own: the path to them was refused.
    if (e == 0) {
        e = EACCES;
        which = folder;
    }
    if (refused) *refused = which;
    if (why) *why = e;
    return CopyStorage::RuntimeRefused;
}

void DiscardPlainCopy(const InPlaceCopy& copy) {
    // First recorded as something to wipe, and no longer as a copy: a copy cut short in its wipe
    // is never offered again as changed. Where that cannot be recorded, the copy stays as it is
    // and recorded, for the next start.
    uint64_t id = 0;
    if (run::RecordInJournal(fl::JournalKind::WipeFolder, run::WithIdentity({copy.Folder}, copy.Folder), id) != 0)
        return;
    fl::JournalForget(copy.Id);
    if (WipeFolderOfTemporaries(copy.Folder)) fl::JournalForget(id);
}

namespace {

// The start of the protected file open as source: EINVAL for a file too short to be one,
// WrongKeyCode when its key check refuses the current keys. Nothing is written.
int ReadStartOf(const run::RunSource& source, DecodeStart& start) {
    if (source.Start.Size < ProtectedHeaderLength) return EINVAL;
    return ReadDecodeStart(source.File.get(), true, start);
}

// Decodes the protected file open as source (its start read) into the new private file path
// (0600) and closes it; with flush its pages go to the disk as they are written and it is
// fsynced before it is closed. ECANCELED when the decode was stopped. made tells whether the
// file was created; what was made stays for the caller to wipe.
int DecodeIntoNewFile(const run::RunSource& source, const DecodeStart& start, const std::string& path, bool flush,
                      bool& made) {
    fl::FileHandle dst;
    bool stopped = false;
    made = false;
    if (int e = fl::CreateNew(LongPathPrefix + path, dst.ref(), 0600)) return e;
    made = true;
    int e = DecodeContents(source.File.get(), source.Start.Size, start, dst.get(), nullptr, nullptr, flush, stopped);
    if (e == 0 && stopped) e = ECANCELED;
    if (e == 0 && flush) e = fl::Fsync(dst.get());
    if (e == 0) e = dst.close(true);
    return e;
}

}  // namespace

int OpenPlainCopy(const std::string& protectedFile, const std::string& base, InPlaceCopy& copy) {
    copy = InPlaceCopy{};
    if (base.empty()) return ENOENT;
    if (CancelFlag == 1) return ECANCELED;
    if (int e = fl::CheckPrivateFolder(base)) return e;
    // The protected file is read through one descriptor; a file with other names is refused
    // before anything is made (writing back could not replace its content under the others).
    run::RunSource source;
    if (int e = source.Open(protectedFile)) return e;
    if (int e = source.CheckName(protectedFile)) return e;
    // Its header and the key come first: a file that is not protected, or whose key check
    // refuses the password, is refused before anything exists.
    DecodeStart start;
    if (int e = ReadStartOf(source, start)) return e;
    copy.ProtectedFile = protectedFile;
    // Recorded without a stamp until the copy is complete: such a copy just goes at the next start.
    auto fields = [&](const std::string& folder) {
        return OpenCopyFields(AddBackslash(folder) + FileNamePart(protectedFile), protectedFile, folder, "");
    };
    if (int e = run::MakeRecordedFolder(base, "open-", fl::JournalKind::OpenCopy, fields, copy.Folder, copy.Id))
        return e;
    copy.Copy = AddBackslash(copy.Folder) + FileNamePart(protectedFile);

    // Decoded straight from the protected file into the copy: the plain content is written
    // nowhere but under the copy's name, in its private folder. The copy takes the file's own
    // name: it is flushed before anyone is given it.
    bool made = false;
    int e = DecodeIntoNewFile(source, start, copy.Copy, true, made);
    // What was decoded must be the file as it was opened: writing back checks against that.
    if (e == 0) e = source.CheckName(protectedFile);
    copy.SourceStamp = source.Stamp();
    source.File.close(false);
    uint64_t stamped = 0;
    if (e == 0)
        e = run::RecordInJournal(fl::JournalKind::OpenCopy,
                                 OpenCopyFields(copy.Copy, protectedFile, copy.Folder, FileStamp(copy.Copy), copy.SourceStamp),
                                 stamped);
    if (e != 0) {
        DiscardPlainCopy(copy);
        copy = InPlaceCopy{};
        return e;
    }
    fl::JournalForget(copy.Id);
    copy.Id = stamped;
    return 0;
}

namespace {

// Whether two files hold the same bytes.
bool SameContent(const std::string& a, const std::string& b) {
    fl::FileHandle fa, fb;
    if (fl::OpenRead(LongPathPrefix + a, fa.ref()) != 0 || fl::OpenRead(LongPathPrefix + b, fb.ref()) != 0) return false;
    std::vector<char> ba(run::BlockSize), bb(run::BlockSize);
    for (;;) {
        size_t ga = 0, gb = 0;
        if (fl::Read(fa.get(), ba.data(), ba.size(), ga) != 0 || fl::Read(fb.get(), bb.data(), bb.size(), gb) != 0)
            return false;
        if (ga != gb || std::memcmp(ba.data(), bb.data(), ga) != 0) return false;
        if (ga == 0) return true;
    }
}

// Whether the protected file (open as source) already holds the copy's content: a write-back
// that a crash cut short after the replacement. It is decoded straight into the copy's
// private folder.
bool AlreadyHolds(const InPlaceCopy& copy, run::RunSource& source) {
    DecodeStart start;
    if (ReadStartOf(source, start) != 0) return false;
    const std::string probe = AddBackslash(copy.Folder) + ".held";
    bool made = false;
    const bool same = DecodeIntoNewFile(source, start, probe, false, made) == 0 && SameContent(probe, copy.Copy);
    if (!made) return false;
    WipeFile(probe, nullptr, nullptr, nullptr);
    return same;
}

}  // namespace

int ProtectCopyBack(const InPlaceCopy& copy, std::string* keptAt) {
    if (keptAt) keptAt->clear();
    // Written back only over the file that was decoded, unchanged since (another program's save
    // of it is never replaced), and held open from here to the replacement.
    run::RunSource source;
    if (int e = source.Open(copy.ProtectedFile)) return e;
    if (!copy.SourceStamp.empty() && source.Stamp() != copy.SourceStamp) {
        if (!AlreadyHolds(copy, source)) return run::ChangedDuringRunCode;
        DiscardPlainCopy(copy);
        return 0;
    }
    if (int e = source.CheckName(copy.ProtectedFile)) return e;

    const int64_t plainSize = FileSizeOf(copy.Copy);
    std::string encoded;
    // A file without a key check gains none: nothing verified the password the copy was
    // decoded with, and a check of a mistyped one would refuse the right one from then on.
    // A file with a check keeps one. The run holds the file locked, so its header is read
    // through the run's own descriptor.
    bool hasCheck = false;
    if (int e = OpenFileHasKeyCheck(source.File.get(), hasCheck)) return e;
    std::optional<KeyCheckWithheld> withheld;
    if (!hasCheck) withheld.emplace();
    // A copy's name at the file system's limit leaves no room for the numbered name of the
    // result beside it: the result is then made beside a second, short name of the copy in its
    // private folder (where the file system has no hard links, under the copy's own name).
    std::string from = copy.Copy;
    const std::string alias = AddBackslash(copy.Folder) + run::RoomyName(copy.Folder, FileNamePart(copy.Copy));
    const bool aliased = alias != copy.Copy && fl::LinkFile(LongPathPrefix + copy.Copy, LongPathPrefix + alias) == 0;
    if (aliased) from = alias;
    int e = EncodeFile(encoded, from, nullptr, nullptr, nullptr, nullptr, nullptr, false);
    if (aliased) fl::DeleteFile(LongPathPrefix + alias);
    withheld.reset();
    if (e == 0 && (encoded.empty() || CancelFlag == 1)) e = ECANCELED;
    if (e == 0 && FileSizeOf(encoded) != ProtectedHeaderLength + plainSize) e = EIO;
    std::string result;
    // Right before the step the copy is recorded once more with the result it is being given to:
    // once the protected file is that result, the next start wipes the copy instead of offering
    // it again.
    uint64_t givenId = 0;
    auto recordGiven = [&](const std::string& hiddenResult) {
        return run::RecordInJournal(fl::JournalKind::OpenCopy,
                                    OpenCopyFields(copy.Copy, copy.ProtectedFile, copy.Folder, "", copy.SourceStamp,
                                                   FileStamp(hiddenResult)),
                                    givenId);
    };
    if (e == 0)
        e = run::ReplaceSource(copy.ProtectedFile, source, encoded, nullptr, nullptr, nullptr, result, recordGiven);
    if (e == 0 && result != copy.ProtectedFile) e = EIO;
    if (e == run::KeptBesideCode && keptAt) *keptAt = result;
    if (e != 0 && result.empty()) {
        fl::JournalForget(givenId);
        if (!encoded.empty() && fl::FileExists(LongPathPrefix + encoded)) WipeFile(encoded, nullptr, nullptr, nullptr);
        return e;
    }
    // The protected file holds the changes: from here on the copy is only something to wipe,
    // never again a copy to protect back.
    DiscardPlainCopy(copy);
    fl::JournalForget(givenId);
    return e;
}
