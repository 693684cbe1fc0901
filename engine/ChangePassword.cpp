#include "engine/ChangePassword.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include "engine/Decode.h"
#include "engine/Encode.h"
#include "engine/FileHelpers.h"
#include "engine/KeyCheck.h"
#include "engine/Keys.h"
#include "engine/ProtectedFile.h"
#include "engine/Recovery.h"
#include "engine/Naming.h"
#include "engine/RunSupport.h"
#include "engine/Wipe.h"
#include "platform/file/FileLayer.h"

namespace {

// One key set, wiped when dropped.
struct KeySet {
    std::u16string md5, sha2, sha4;
    int md5Seed = 0, sha2Seed = 0, sha4Seed = 0;
    KeySet(const std::u16string& m, const std::u16string& s2, const std::u16string& s4, int ms, int s2s, int s4s)
        : md5Seed(ms), sha2Seed(s2s), sha4Seed(s4s) {
        StoreKey(md5, m);
        StoreKey(sha2, s2);
        StoreKey(sha4, s4);
    }
    ~KeySet() {
        WipeKeyString(md5);
        WipeKeyString(sha2);
        WipeKeyString(sha4);
    }
    // Into the current slots.
    void Put() const {
        StoreKey(Md5Key, md5);
        StoreKey(Sha2Key, sha2);
        StoreKey(Sha4Key, sha4);
        Md5Seed = md5Seed;
        Sha2Seed = sha2Seed;
        Sha4Seed = sha4Seed;
    }
};

// The runs' captions under the file's own name while they work on a copy whose name is
// shorter (a name at the file system's limit leaves no room for the numbered names beside it).
class CaptionAs : public Label {
public:
    CaptionAs(Label* inner, std::string shown) : inner_(inner), shown_(std::move(shown)) {}
    // The name the runs now give in their captions.
    void WorkingOn(const std::string& name) { name_ = name; }
    void SetCaption(const std::string& text) override {
        std::string caption = text;
        const std::string quoted = "\"" + name_ + "\"";
        if (!name_.empty() && name_ != shown_)
            if (const size_t at = caption.find(quoted); at != std::string::npos)
                caption.replace(at, quoted.size(), "\"" + shown_ + "\"");
        inner_->SetCaption(caption);
    }

private:
    Label* inner_;
    std::string shown_, name_;
};

// Wipes the private folder with everything in it; its entry goes once it is gone.
void DropFolder(const std::string& folder, uint64_t id) {
    if (WipeFolderOfTemporaries(folder)) fl::JournalForget(id);
}

}  // namespace

int ChangeFilePassword(const std::string& file, ProgressBar* FileBar, ProgressBar* TotalBar, Label* ActionLabel,
                       bool& cancelled, std::string* keptAt) {
    cancelled = false;
    if (keptAt) keptAt->clear();
    fl::EntryInfo info;
    if (int e = fl::GetEntryInfo(LongPathPrefix + file, info)) return e;
    if (!info.IsRegular) return EINVAL;
    // An old password that the file's key check refuses ends here, before anything is copied.
    {
        const KeySet newKeys(Md5Key, Sha2Key, Sha4Key, Md5Seed, Sha2Seed, Sha4Seed);
        KeySet(OldMd5Key, OldSha2Key, OldSha4Key, OldMd5Seed, OldSha2Seed, OldSha4Seed).Put();
        const int check = CheckFileKey(file);
        newKeys.Put();
        if (check == WrongKeyCode) return check;
    }
    if (RemoveBackslash(WorkFolder).empty()) return ENOENT;
    if (int e = fl::CheckTrustedFolder(RemoveBackslash(WorkFolder))) return e;

    // The file is opened once and stays open to the end: only this file is replaced, and only
    // while it is unchanged; a file with other names is refused before anything is made.
    run::RunSource source;
    if (int e = source.Open(file)) return e;
    if (int e = source.CheckName(file)) return e;

    std::string folder;
    uint64_t id = 0;
    auto fields = [](const std::string& f) { return std::vector<std::string>{f}; };
    if (int e = run::MakeRecordedFolder(WorkFolder, "vc-change-", fl::JournalKind::WipeFolder, fields, folder, id))
        return e;
    const std::string copy = AddBackslash(folder) + run::RoomyName(folder, FileNamePart(file));
    std::optional<CaptionAs> caption;
    if (ActionLabel) {
        caption.emplace(ActionLabel, FileNamePart(file));
        caption->WorkingOn(FileNamePart(copy));
    }
    Label* const shownLabel = caption ? &*caption : nullptr;
    auto finish = [&](int code) {
        DropFolder(folder, id);
        if (code == 0 && CancelFlag == 1) cancelled = true;
        return code;
    };

    // The protected file's bytes into the private folder; nothing plain is involved yet.
    bool isProtected = false;
    {
        fl::FileHandle dst;
        int e = fl::CreateNew(copy, dst.ref(), 0600);
        if (e == 0) e = run::CopyProtectedFile(source.File.get(), dst, TotalBar, isProtected);
        if (e != 0 || !isProtected) return finish(e);
    }

    // Decode the copy beside itself with the old keys of its kind.
    std::string plain, encoded;
    const KeySet newKeys(Md5Key, Sha2Key, Sha4Key, Md5Seed, Sha2Seed, Sha4Seed);
    KeySet(OldMd5Key, OldSha2Key, OldSha4Key, OldMd5Seed, OldSha2Seed, OldSha4Seed).Put();
    int code = DecodeFile(plain, copy, FileBar, TotalBar, nullptr, shownLabel, nullptr, false);
    newKeys.Put();
    if (plain.empty() || code) return finish(code != 0 || CancelFlag == 1 ? code : EIO);

    // Encode the plain copy with the new keys; the plain copy is wiped whatever the outcome.
    if (caption && FileNamePart(copy) != FileNamePart(file)) caption->WorkingOn(FileNamePart(plain));
    code = EncodeFile(encoded, plain, FileBar, TotalBar, nullptr, shownLabel, nullptr, false);
    WipeFile(plain, FileBar, TotalBar, nullptr);
    if (encoded.empty() || code || CancelFlag == 1 || !IsSha4File(encoded))
        return finish(code != 0 || CancelFlag == 1 ? code : EIO);

    // The complete new file takes the old one's place in one step.
    std::string result;
    code = run::ReplaceSource(file, source, encoded, FileBar, TotalBar, nullptr, result);
    if (code == run::KeptBesideCode && keptAt) *keptAt = result;
    if (code == 0 && result != file) code = EIO;
    return finish(code);
}
