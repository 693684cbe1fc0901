// The password change dialog with the real engine: files of all three kinds come out as
// SHA4 files under the new password; cancel, an external stop and an injected failure at
// every step of one file's change leave it protected under the old or the new password,
// never plain; a wrong old password leaves the file as it was.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "app/batch/ModalResult.h"
#include "app/batch/changepwd.h"
#include "engine/KeyCheck.h"
#include "tests/app/batch/BatchTestSupport.h"

namespace {

using batchtest::Bytes;
using batchtest::DecodedWith;
using batchtest::ProtectAs;

const std::u16string OldPwd = u"abc";
const std::u16string NewPwd = u"abcd";

class ChangeDialog : public batchtest::BatchFixture {
protected:
    void SetUp() override {
        BatchFixture::SetUp();
        batchtest::UseChange(OldPwd, NewPwd);
    }
    std::unique_ptr<TPwdchange> Open(const std::vector<std::string>& selection) {
        auto d = std::make_unique<TPwdchange>(nullptr, selection);
        d->show();
        return d;
    }
    // The file decodes to plain with exactly one of the two passwords.
    void ExpectProtectedUnderOne(const std::string& path, const std::string& plain,
                                 bool* underNew = nullptr) {
        ASSERT_TRUE(IsProtectedFile(path)) << path;
        const bool withOld = DecodedWith(path, OldPwd, scratch->path()) == plain;
        const bool withNew = DecodedWith(path, NewPwd, scratch->path()) == plain;
        EXPECT_NE(withOld, withNew) << path;
        if (underNew) *underNew = withNew;
    }
    // No plain copy anywhere: neither in the work folder nor beside the file.
    void ExpectNoPlainCopy(const std::string& plain) {
        for (const std::string* folder : {&work->path(), &dir.path()}) {
            std::error_code ec;
            for (auto it = std::filesystem::recursive_directory_iterator(*folder, ec);
                 !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
                if (it->is_regular_file()) {
                    EXPECT_FALSE(vctest::readFile(it->path().string()) == plain) << it->path();
                }
            }
        }
    }
};

TEST_F(ChangeDialog, FilesOfEveryKindComeOutAsSha4UnderTheNewPassword) {
    const TKeyKind kinds[] = {kkMd5, kkSha2, kkSha4};
    const char* names[] = {"md5.doc", "sha2.doc", "sha4.doc"};
    std::vector<std::string> files, plains;
    for (int i = 0; i < 3; ++i) {
        files.push_back(F(names[i]));
        plains.push_back(Bytes(45000 + 1000 * i, uint32_t(60 + i)));
        vctest::writeFile(files[i], plains[i]);
        ProtectAs(files[i], kinds[i], OldPwd);
        chmod(files[i].c_str(), 0640);
    }
    ASSERT_TRUE(IsSha2File(files[1]));
    ASSERT_FALSE(IsSha4File(files[0]) || IsSha2File(files[0]));
    vctest::writeFile(F("plain.txt"), "not protected");
    mkdir(F("folder").c_str(), 0755);

    std::vector<std::string> selection = files;
    selection.push_back(F("plain.txt"));
    selection.push_back(F("folder"));
    auto d = Open(selection);
    added.clear();
    EXPECT_EQ(d->FileList, files);
    EXPECT_EQ(d->Memo1->toPlainText().toStdString(), files[0] + "\n" + files[1] + "\n" + files[2]);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Change Password"));
    EXPECT_EQ(d->Button1->text(), LangText(14));

    d->Button1->click();
    EXPECT_EQ(d->result(), mrYes);
    EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.messages.join("|").toStdString();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_TRUE(IsSha4File(files[i]));
        EXPECT_TRUE(DecodedWith(files[i], NewPwd, scratch->path()) == plains[i]);
        EXPECT_FALSE(DecodedWith(files[i], OldPwd, scratch->path()) == plains[i]);
        struct stat st;
        ASSERT_EQ(stat(files[i].c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
    EXPECT_EQ(vctest::readFile(F("plain.txt")), "not protected");
    EXPECT_EQ(batchtest::TreeListing(dir.path()), "folder md5.doc plain.txt sha2.doc sha4.doc");
    EXPECT_EQ(batchtest::TreeListing(work->path()), "");
    // The current slots hold the new password's keys again.
    EXPECT_EQ(Sha4Key, MakeSha4Key(NewPwd));
    EXPECT_EQ(Sha4Seed, 132);
    EXPECT_EQ(OldSha4Seed, 131);
    // No row of a temporary reached the main list.
    EXPECT_TRUE(added.empty());
    EXPECT_TRUE(removed.empty());
}

TEST_F(ChangeDialog, CancelTakesEffectBetweenFiles) {
    std::vector<std::string> files, plains;
    for (int i = 0; i < 3; ++i) {
        files.push_back(F("f" + std::to_string(i)));
        plains.push_back(Bytes(70000, uint32_t(70 + i)));
        vctest::writeFile(files[i], plains[i]);
        ProtectAs(files[i], kkSha4, OldPwd);
    }
    auto d = Open(files);
    bool cancelled = false;
    onMessages = [&] {
        if (!cancelled && d->Label2->text().contains("f0")) {
            cancelled = true;
            d->Button2->click();
        }
    };
    d->Button1->click();
    onMessages = nullptr;
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(d->result(), mrYes);
    EXPECT_EQ(CancelFlag, 1);
    // The file in hand was finished; the later ones were not begun.
    bool underNew = false;
    ExpectProtectedUnderOne(files[0], plains[0], &underNew);
    EXPECT_TRUE(underNew);
    for (int i = 1; i < 3; ++i) {
        ExpectProtectedUnderOne(files[i], plains[i], &underNew);
        EXPECT_FALSE(underNew);
    }
    EXPECT_TRUE(reporter.messages.isEmpty());
}

// A file whose key check refuses the old password is named and left exactly as it was; the
// others get the new password, and with it a check of the new key.
TEST_F(ChangeDialog, WrongOldPasswordLeavesTheFileByteIdentical) {
    std::vector<std::string> files, plains;
    for (int i = 0; i < 3; ++i) {
        files.push_back(F("f" + std::to_string(i)));
        plains.push_back(Bytes(50000, uint32_t(90 + i)));
        vctest::writeFile(files[i], plains[i]);
        ProtectAs(files[i], kkSha4, i == 1 ? u"not the old one" : OldPwd);
    }
    while (!vctest::RefusesAll(files[1], {OldPwd})) {
        vctest::writeFile(files[1], plains[1]);
        ProtectAs(files[1], kkSha4, u"not the old one");
    }
    const std::string refused = vctest::readFile(files[1]);
    auto d = Open(files);
    d->Button1->click();
    EXPECT_EQ(d->result(), mrYes);
    EXPECT_EQ(reporter.messages,
              QStringList{RefusedFilesText({files[1]})});
    EXPECT_TRUE(vctest::readFile(files[1]) == refused);
    EXPECT_EQ(batchtest::TreeListing(dir.path()), "f0 f1 f2");
    EXPECT_EQ(batchtest::TreeListing(work->path()), "");
    for (int i : {0, 2}) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(DecodedWith(files[i], NewPwd, scratch->path()) == plains[i]);
        const std::string bytes = vctest::readFile(files[i]);
        ASSERT_GE(bytes.size(), size_t(ProtectedHeaderLength));
        const auto* block = reinterpret_cast<const uint8_t*>(bytes.data()) + FileSignatureLength;
        EXPECT_EQ(TestKeyCheck(block, MakeSha4Key(NewPwd)), KeyCheckResult::Fits);
    }
}

TEST_F(ChangeDialog, CancelBeforeTheStartChangesNothing) {
    vctest::writeFile(F("x"), "x content");
    ProtectAs(F("x"), kkSha4, OldPwd);
    const std::string before = vctest::readFile(F("x"));
    auto d = Open({F("x")});
    d->close();
    EXPECT_EQ(d->result(), mrCancel);
    EXPECT_EQ(CancelFlag, 1);
    EXPECT_TRUE(vctest::readFile(F("x")) == before);
}

TEST_F(ChangeDialog, StopAtEveryPointLeavesTheFileProtected) {
    // CancelFlag raised from outside (the tray menu, closing the window) at the nth
    // event-processing point of the change.
    const std::string plain = Bytes(40000, 80);
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        CancelFlag = 0;
        reporter.messages.clear();
        vctest::writeFile(F("doc"), plain);
        ProtectAs(F("doc"), kkSha2, OldPwd);
        auto d = Open({F("doc")});
        int count = 0;
        bool raised = false;
        onMessages = [&] {
            if (++count == nth) {
                raised = true;
                CancelFlag = 1;
            }
        };
        d->Button1->click();
        onMessages = nullptr;
        d.reset();
        ExpectProtectedUnderOne(F("doc"), plain);
        ExpectNoPlainCopy(plain);
        EXPECT_EQ(batchtest::TreeListing(dir.path()), "doc");
        EXPECT_EQ(batchtest::TreeListing(work->path()), "");
        EXPECT_TRUE(reporter.messages.isEmpty());
        if (!raised) break;
        ASSERT_LT(nth, 2000);
    }
}

// Where the file system has neither an exchange nor hard links and another program takes the
// name between the two moves, the new file stays beside it and the message names where.
TEST_F(ChangeDialog, ANewFileKeptBesideATakenNameIsNamedWhereItIs) {
    const std::string plain = Bytes(40000, 82);
    vctest::writeFile(F("doc"), plain);
    ProtectAs(F("doc"), kkMd5, OldPwd);
    auto d = Open({F("doc")});
    fl::InjectFault(fl::Op::Move, 2, EINVAL);  // no exchange
    fl::InjectFault(fl::Op::Move, 3, EPERM);   // no hard links
    fl::InjectAction(fl::Op::Move, 5, [&] { vctest::writeFile(F("doc"), "another program's save"); });
    d->Button1->click();
    EXPECT_FALSE(fl::FaultsPending());
    fl::ClearFaults();
    d.reset();
    ASSERT_EQ(reporter.messages.size(), 1);
    EXPECT_TRUE(reporter.messages[0].contains(QString::fromStdString("\"" + F("doc(1)") + "\"")))
        << reporter.messages[0].toStdString();
    EXPECT_EQ(vctest::readFile(F("doc")), "another program's save");
    EXPECT_TRUE(DecodedWith(F("doc(1)"), NewPwd, scratch->path()) == plain);
    ExpectNoPlainCopy(plain);
}

TEST_F(ChangeDialog, FailureAtEveryStepLeavesTheFileProtectedAndNamesIt) {
    const std::string plain = Bytes(40000, 81);
    const fl::Op ops[] = {fl::Op::Open, fl::Op::Create, fl::Op::Read,   fl::Op::Write,
                          fl::Op::Seek, fl::Op::Fsync,  fl::Op::Move,   fl::Op::Unlink};
    int failures = 0;
    for (fl::Op op : ops) {
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE(testing::Message() << "op " << int(op) << " nth " << nth);
            CancelFlag = 0;
            reporter.messages.clear();
            fl::ClearFaults();
            vctest::writeFile(F("doc"), plain);
            ProtectAs(F("doc"), kkMd5, OldPwd);
            auto d = Open({F("doc")});
            fl::InjectFault(op, nth, EIO);
            d->Button1->click();
            const bool fired = !fl::FaultsPending();
            fl::ClearFaults();
            d.reset();
            bool underNew = false;
            ExpectProtectedUnderOne(F("doc"), plain, &underNew);
            ExpectNoPlainCopy(plain);
            if (!underNew) {
                // Not changed: the user is told which file.
                ASSERT_EQ(reporter.messages.size(), 1);
                EXPECT_TRUE(reporter.messages[0].contains(QString::fromStdString(F("doc"))));
                ++failures;
            }
            if (!fired) break;
            ASSERT_LT(nth, 500);
        }
    }
    EXPECT_GT(failures, 8);
}

}  // namespace
