#include "engine/InPlaceCopy.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "engine/Decode.h"
#include "engine/Encode.h"
#include "engine/FileHelpers.h"
#include "engine/KeyCheck.h"
#include "engine/ProtectedFile.h"
#include "engine/Naming.h"
#include "engine/RunSupport.h"
#include "engine/Wipe.h"
#include "platform/file/FileLayer.h"

std::string InPlaceCopyBase() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    fl::EntryInfo info;
    std::string base;
    if (runtime && runtime[0] == '/' && fl::GetEntryInfo(runtime, info) == 0 && info.IsFolder) {
        base = std::string(runtime) + "/veltrocase";
        ::mkdir(base.c_str(), 0700);
    } else {
        base = RemoveBackslash(WorkFolder);
    }
    return !base.empty() && fl::CheckPrivateFolder(base) == 0 ? base : std::string();
}

void DiscardPlainCopy(const InPlaceCopy& copy) {
    if (WipeFolderOfTemporaries(copy.Folder)) fl::JournalForget(copy.Id);
}

int OpenPlainCopy(const std::string& protectedFile, const std::string& base, InPlaceCopy& copy) {
    copy = InPlaceCopy{};
    if (base.empty()) return ENOENT;
    if (int e = fl::CheckPrivateFolder(base)) return e;
    copy.ProtectedFile = protectedFile;
    // Recorded without a stamp until the copy is complete: such a copy just goes at the next start.
    auto fields = [&](const std::string& folder) {
        return OpenCopyFields(AddBackslash(folder) + FileNamePart(protectedFile), protectedFile, folder, "");
    };
    if (int e = run::MakeRecordedFolder(base, "open-", fl::JournalKind::OpenCopy, fields, copy.Folder, copy.Id))
        return e;
    copy.Copy = AddBackslash(copy.Folder) + FileNamePart(protectedFile);

    // The protected bytes first, then decoded in place: the plain content only ever stands
    // complete under the copy's name.
    std::string decoded;
    int e = fl::CopyFile(LongPathPrefix + protectedFile, LongPathPrefix + copy.Copy);
    if (e == 0) e = fl::SetPermissions(LongPathPrefix + copy.Copy, 0600);
    if (e == 0) e = DecodeFile(decoded, copy.Copy, nullptr, nullptr, nullptr, nullptr, nullptr, true);
    if (e == 0 && decoded != copy.Copy) e = CancelFlag == 1 ? ECANCELED : EIO;
    uint64_t stamped = 0;
    if (e == 0)
        e = run::RecordInJournal(fl::JournalKind::OpenCopy,
                                 OpenCopyFields(copy.Copy, protectedFile, copy.Folder, FileStamp(copy.Copy)), stamped);
    if (e != 0) {
        DiscardPlainCopy(copy);
        copy = InPlaceCopy{};
        return e;
    }
    fl::JournalForget(copy.Id);
    copy.Id = stamped;
    return 0;
}

int ProtectCopyBack(const InPlaceCopy& copy) {
    const int64_t plainSize = FileSizeOf(copy.Copy);
    std::string encoded;
    // A file without a key check gains none: nothing verified the password the copy was
    // decoded with, and a check of a mistyped one would refuse the right one from then on.
    // A file with a check keeps one.
    std::optional<KeyCheckWithheld> withheld;
    if (!FileHasKeyCheck(copy.ProtectedFile)) withheld.emplace();
    int e = EncodeFile(encoded, copy.Copy, nullptr, nullptr, nullptr, nullptr, nullptr, false);
    withheld.reset();
    if (e == 0 && (encoded.empty() || CancelFlag == 1)) e = ECANCELED;
    if (e == 0 && FileSizeOf(encoded) != ProtectedHeaderLength + plainSize) e = EIO;
    std::string result;
    if (e == 0) e = run::ReplaceSource(copy.ProtectedFile, encoded, nullptr, nullptr, nullptr, result);
    if (e == 0 && result != copy.ProtectedFile) e = EIO;
    if (e != 0 && result.empty()) {
        if (!encoded.empty() && fl::FileExists(LongPathPrefix + encoded)) WipeFile(encoded, nullptr, nullptr, nullptr);
        return e;
    }
    // The protected file holds the changes: from here on the copy is only something to wipe,
    // never again a copy to protect back.
    uint64_t id = 0;
    if (run::RecordInJournal(fl::JournalKind::WipeFolder, {copy.Folder}, id) == 0) {
        fl::JournalForget(copy.Id);
        if (WipeFolderOfTemporaries(copy.Folder)) fl::JournalForget(id);
    }
    return e;
}
