#include "app/batch/changepwd.h"

#include <QLabel>
#include <QPushButton>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <vector>

#include "app/batch/ErrorReporter.h"
#include "app/config/LangTable.h"
#include "engine/Decode.h"
#include "engine/Encode.h"
#include "engine/FileHelpers.h"
#include "engine/Hooks.h"
#include "engine/KeyCheck.h"
#include "engine/Keys.h"
#include "engine/ProtectedFile.h"
#include "engine/Wipe.h"
#include "platform/file/FileLayer.h"

QPointer<TPwdchange> Pwdchange;

namespace {

const BatchLayout ChangeLayout{462, 252, 1, 312, 340, 128, 416, 407};

// Bytes the overall bar counts per byte of a listed file: the copy in, the decode, the
// encode, three wipe passes of the plain copy and the copy out.
constexpr double PassesPerByte = 7.0;

constexpr size_t BlockSize = 32768;

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One key set: the current slots' keys and seeds.
struct KeySet {
    std::u16string md5, sha2, sha4;
    int md5Seed = 0, sha2Seed = 0, sha4Seed = 0;
    ~KeySet() {
        WipeKeyString(md5);
        WipeKeyString(sha2);
        WipeKeyString(sha4);
    }
};

void CopyCurrentKeys(KeySet& k) {
    StoreKey(k.md5, Md5Key);
    StoreKey(k.sha2, Sha2Key);
    StoreKey(k.sha4, Sha4Key);
    k.md5Seed = Md5Seed;
    k.sha2Seed = Sha2Seed;
    k.sha4Seed = Sha4Seed;
}

void PutCurrentKeys(const KeySet& k) {
    StoreKey(Md5Key, k.md5);
    StoreKey(Sha2Key, k.sha2);
    StoreKey(Sha4Key, k.sha4);
    Md5Seed = k.md5Seed;
    Sha2Seed = k.sha2Seed;
    Sha4Seed = k.sha4Seed;
}

void PutOldKeys() {
    StoreKey(Md5Key, OldMd5Key);
    StoreKey(Sha2Key, OldSha2Key);
    StoreKey(Sha4Key, OldSha4Key);
    Md5Seed = OldMd5Seed;
    Sha2Seed = OldSha2Seed;
    Sha4Seed = OldSha4Seed;
}

// The work of a change happens in a private folder: the engine's list hooks stay unbound
// meanwhile, so no row of a temporary is added to or taken from the main list.
class ListHooksOff {
public:
    ListHooksOff()
        : add_(std::move(EngineHooks().AddFileToList)),
          remove_(std::move(EngineHooks().RemoveFileFromList)) {
        EngineHooks().AddFileToList = nullptr;
        EngineHooks().RemoveFileFromList = nullptr;
    }
    ~ListHooksOff() {
        EngineHooks().AddFileToList = std::move(add_);
        EngineHooks().RemoveFileFromList = std::move(remove_);
    }

private:
    std::function<void(const std::string&)> add_;
    std::function<void(const std::string&)> remove_;
};

// Removes a temporary name when it still exists.
void Discard(const std::string& path) {
    if (!path.empty() && fl::EntryExists(path)) fl::DeleteFile(path);
}

}  // namespace

TPwdchange::TPwdchange(QWidget* owner, const std::vector<std::string>& selection)
    : BatchDialog(owner, ChangeLayout) {
    setObjectName(QStringLiteral("Pwdchange"));
    // The caption is the layout's in every language.
    setWindowTitle(QStringLiteral("Change Password"));

    Collect(selection, true);
    std::vector<std::string> kept;
    for (const std::string& f : FileList)
        if (IsProtectedFile(f)) kept.push_back(f);
    FileList = std::move(kept);
    SetMemoLines(FileList);
    CancelFlag = 0;
    TotalBar().SetPosition(0);
    TotalBar().SetMax(int64_t(PassesPerByte * double(TotalSizeOf(&FileList))));

    Label1->setText(LangText(56));
    Button1->setText(LangText(14));
    Button2->setText(LangText(22));
    SetBarColours();

    // Like the other batch dialogs: centred on the main window.
    CentreOnOwner();
}

TPwdchange::~TPwdchange() {
    if (!privateFolder_.empty()) ::rmdir(privateFolder_.c_str());
}

void TPwdchange::Button2Click() {
    // A change in progress is finished first: the batch stops before the next file.
    if (Running()) {
        cancelRequested_ = true;
        return;
    }
    BatchDialog::Button2Click();
}

int TPwdchange::EnsurePrivateFolder() {
    if (!privateFolder_.empty()) return 0;
    std::string templ = AddBackslash(WorkFolder.empty() ? std::string("/tmp") : WorkFolder) +
                        "vc-change-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return errno;  // created with mode 0700
    privateFolder_ = buf.data();
    return 0;
}

int TPwdchange::CopyInto(const std::string& from, fl::FileHandle& dst, bool sync,
                         bool* isProtected) {
    std::string head;
    int64_t copied = 0;
    fl::FileHandle src;
    int code = fl::OpenRead(from, src.ref());
    if (code) return code;
    std::vector<char> buf(BlockSize);
    for (;;) {
        size_t got = 0;
        code = fl::Read(src.get(), buf.data(), buf.size(), got);
        if (code) return code;
        if (got == 0) break;
        code = fl::WriteAll(dst.get(), buf.data(), got);
        if (code) return code;
        if (head.size() < size_t(FileSignatureLength))
            head.append(buf.data(), std::min(got, size_t(FileSignatureLength) - head.size()));
        copied += int64_t(got);
        TotalBar().SetPosition(TotalBar().Position() + int64_t(got));
        ProcessMessages();
    }
    if (sync) {
        code = fl::Fsync(dst.get());
        if (code) return code;
    }
    if (isProtected)
        *isProtected = copied >= ProtectedHeaderLength &&
                       head == std::string(FileSignature, size_t(FileSignatureLength));
    return dst.close(true);
}

int TPwdchange::ChangeOne(const std::string& file, bool& cancelled) {
    cancelled = false;
    fl::EntryInfo info;
    int code = fl::GetEntryInfo(file, info);
    if (code) return code;
    if (!info.IsRegular) return EINVAL;
    // An old password that the file's key check refuses ends here, before anything is copied.
    {
        KeySet newKeys;
        CopyCurrentKeys(newKeys);
        PutOldKeys();
        const int check = CheckFileKey(file);
        PutCurrentKeys(newKeys);
        if (check == WrongKeyCode) return check;
    }
    code = EnsurePrivateFolder();
    if (code) return code;

    ListHooksOff hooksOff;
    const std::string copy = AddBackslash(privateFolder_) + NameOf(file);
    std::string plain, encoded, replacement;
    auto cleanUp = [&] {
        Discard(copy);
        Discard(encoded);
        Discard(replacement);
    };

    // The protected file's bytes into the private folder; nothing plain is involved yet.
    bool isProtected = false;
    {
        fl::FileHandle dst;
        code = fl::CreateNew(copy, dst.ref(), 0600);
        if (code == 0) code = CopyInto(file, dst, false, &isProtected);
    }
    if (code || !isProtected) {
        // A file that is no longer protected is passed over without a word.
        cleanUp();
        return code;
    }

    // Decode the copy beside itself with the old keys of its kind.
    KeySet newKeys;
    CopyCurrentKeys(newKeys);
    PutOldKeys();
    code = DecodeFile(plain, copy, &FileBar(), &TotalBar(), nullptr, &Label2Adapter(), nullptr,
                      false);
    PutCurrentKeys(newKeys);
    if (plain.empty() || code) {
        if (!plain.empty()) WipeFile(plain, nullptr, nullptr, nullptr);
        cleanUp();
        if (code == 0) {
            if (CancelFlag == 1) cancelled = true;
            else code = EIO;
        }
        return code;
    }

    // Encode the plain copy with the new keys, then wipe it whatever the outcome.
    code = EncodeFile(encoded, plain, &FileBar(), &TotalBar(), nullptr, &Label2Adapter(),
                      nullptr, false);
    WipeFile(plain, &FileBar(), &TotalBar(), nullptr);
    if (fl::EntryExists(plain)) {
        // The plain copy must not stay behind; a second attempt without progress.
        WipeFile(plain, nullptr, nullptr, nullptr);
    }
    if (encoded.empty() || code || !IsSha4File(encoded)) {
        cleanUp();
        if (code == 0) {
            if (CancelFlag == 1) cancelled = true;
            else code = EIO;
        }
        return code;
    }

    // The complete new file beside the old one, synced, then renamed over it in one step.
    const std::string folder = fl::FolderOf(file);
    {
        fl::FileHandle dst;
        code = fl::CreateTemp(folder, "." + NameOf(file) + ".new-", replacement, dst.ref());
        if (code) replacement.clear();
        if (code == 0 && fchmod(dst.get(), info.Mode & 07777) != 0) code = errno;
        if (code == 0) code = CopyInto(encoded, dst, true);
    }
    if (code) {
        cleanUp();
        return code;
    }
    code = fl::ReplaceFile(replacement, file);
    if (code) {
        cleanUp();
        return code;
    }
    replacement.clear();
    fl::FsyncFolder(folder);
    cleanUp();
    return 0;
}

void TPwdchange::RunBatch() {
    for (const std::string& entry : FileList) {
        ShowTaskbarStep();
        if (CancelFlag == 1 || cancelRequested_) break;
        bool cancelled = false;
        const int code = ChangeOne(entry, cancelled);
        if (code)
            ReportMessage(this, code == WrongKeyCode ? WrongPasswordText(entry)
                                                     : FileMessage(entry, QString(), code));
        if (cancelled) break;
    }
    if (cancelRequested_) CancelFlag = 1;
    if (!privateFolder_.empty() && ::rmdir(privateFolder_.c_str()) == 0) privateFolder_.clear();
}
