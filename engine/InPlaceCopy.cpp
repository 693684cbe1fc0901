#include "engine/InPlaceCopy.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "engine/Decode.h"
#include "engine/Encode.h"
#include "engine/FileHelpers.h"
#include "engine/ProtectedFile.h"
#include "engine/Naming.h"
#include "engine/RunSupport.h"
#include "engine/Wipe.h"
#include "platform/file/FileLayer.h"

namespace {

// Why a folder cannot hold the copies, for the message that says so.
std::string Refusal(const std::string& folder, int code) { return folder + ": " + fl::SystemMessage(code); }

}  // namespace

std::string InPlaceCopyBase(std::string* refusal) {
    std::string why;
    // The runtime folder must be this user's own and closed to others before anything is made
    // in it, and so must the folder made there: another user's folder (after su), one that
    // anyone may write to, or a link may hand the plain copy to someone else.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        const std::string folder = RemoveBackslash(runtime);
        int e = fl::CheckPrivateFolder(folder);
        if (e == 0) {
            const std::string base = AddBackslash(folder) + "veltrocase";
            ::mkdir(base.c_str(), 0700);
            e = fl::CheckPrivateFolder(base);
            if (e == 0) return base;
            why = Refusal(base, e);
        } else {
            why = Refusal(folder, e);
        }
    }
    const std::string work = RemoveBackslash(WorkFolder);
    const int e = work.empty() ? ENOENT : fl::CheckPrivateFolder(work);
    if (e == 0) return work;
    if (refusal) {
        if (!why.empty()) why += "\n";
        *refusal = why + Refusal(work.empty() ? std::string("work folder") : work, e);
    }
    return {};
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
    int e = EncodeFile(encoded, copy.Copy, nullptr, nullptr, nullptr, nullptr, nullptr, false);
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
