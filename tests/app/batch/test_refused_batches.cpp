// Batches under a password that the files' key checks refuse: every refused file is left
// byte for byte as it was, the batch goes on with the others, the refused ones are named
// together in one message at its end, and Cancel is served while they are passed over.
#include <QPushButton>
#include <QTimer>

#include "app/batch/ModalResult.h"
#include "app/batch/changepwd.h"
#include "app/batch/decode.h"
#include "app/config/AppGlobals.h"
#include "engine/Random.h"
#include "tests/app/batch/BatchTestSupport.h"

namespace {

using batchtest::Bytes;
using batchtest::UsePassword;

class RefusedBatches : public batchtest::BatchFixture {
protected:
    void TearDown() override {
        SetRandomByteSource({});
        DelByDecode = false;
        BatchFixture::TearDown();
    }
    // n small files protected under "secret", each with headers of its own.
    std::vector<std::string> Protected(int n) {
        uint64_t x = 0x5EED;
        SetRandomByteSource([&x] {
            x = x * 6364136223846793005ULL + 1442695040888963407ULL;
            return uint8_t(x >> 56);
        });
        UsePassword(u"secret");
        std::vector<std::string> files;
        for (int i = 0; i < n; ++i) {
            const std::string plain = F("f" + std::to_string(1000 + i) + ".txt");
            vctest::writeFile(plain, Bytes(size_t(100 + i), uint32_t(i)));
            // Beside, which spares the wipe of each source.
            std::string result;
            EXPECT_EQ(EncodeFile(result, plain, nullptr, nullptr, nullptr, nullptr, nullptr, false), 0);
            unlink(plain.c_str());
            files.push_back(result);
        }
        SetRandomByteSource({});
        return files;
    }
    std::vector<std::string> Contents(const std::vector<std::string>& files) {
        std::vector<std::string> out;
        for (const std::string& f : files) out.push_back(vctest::readFile(f));
        return out;
    }
};

// 300 files decoded with a mistyped password while "Delete encoded file" is ticked.
TEST_F(RefusedBatches, DecodeWithWrongPasswordLeavesAllFilesAndShowsOneMessage) {
    const std::vector<std::string> files = Protected(300);
    const std::vector<std::string> before = Contents(files);
    const std::string listingBefore = batchtest::TreeListing(dir.path());
    UsePassword(u"secreT");
    DelByDecode = true;
    Tdecodefiles d(nullptr, files);
    d.show();
    ASSERT_EQ(d.FileList.size(), 300u);
    d.Button1->click();
    EXPECT_EQ(d.result(), mrYes);
    EXPECT_TRUE(Contents(files) == before);
    EXPECT_EQ(batchtest::TreeListing(dir.path()), listingBefore);
    EXPECT_EQ(batchtest::TreeListing(work->path()), "");
    EXPECT_TRUE(removed.empty());
    // One message: how many, the first ten names, and how many more.
    ASSERT_EQ(reporter.messages.size(), 1);
    const QStringList lines = reporter.messages[0].split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 12);
    EXPECT_EQ(lines[0], QStringLiteral("Wrong password for 300 file(s). They were left as they were:"));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(lines[i + 1], QLatin1Char('"') + QString::fromStdString(files[size_t(i)]) + QLatin1Char('"'));
    EXPECT_EQ(lines[11], QStringLiteral("... and 290 more"));
}

// The password change with a wrong old password: one message for all, the other errors as
// they come, and the file the old password fits is changed.
TEST_F(RefusedBatches, ChangeWithWrongOldPasswordShowsOneMessageForAll) {
    std::vector<std::string> files = Protected(4);
    const std::string fitting = F("fits.txt");
    vctest::writeFile(fitting, "the old password fits");
    batchtest::ProtectAs(fitting, kkSha4, u"old");
    files.insert(files.begin() + 2, fitting);
    const std::string vanished = F("vanished.txt");
    vctest::writeFile(vanished, "soon gone");
    batchtest::ProtectAs(vanished, kkSha4, u"old");
    files.push_back(vanished);
    const std::vector<std::string> before = Contents(files);
    batchtest::UseChange(u"old", u"new");
    TPwdchange d(nullptr, files);
    d.show();
    ASSERT_EQ(d.FileList.size(), 6u);
    unlink(vanished.c_str());
    d.Button1->click();
    EXPECT_EQ(d.result(), mrYes);
    const std::vector<std::string> refused = {files[0], files[1], files[3], files[4]};
    ASSERT_EQ(reporter.messages.size(), 2);
    EXPECT_TRUE(reporter.messages[0].contains(QString::fromStdString(vanished)));
    EXPECT_EQ(reporter.messages[1], RefusedFilesText(refused));
    EXPECT_EQ(RefusedFilesText(refused),
              QStringLiteral("Wrong password for 4 file(s). They were left as they were:\n\"") +
                  QString::fromStdString(refused[0] + "\"\n\"" + refused[1] + "\"\n\"" + refused[2] + "\"\n\"" +
                                         refused[3] + "\""));
    for (size_t i : {0, 1, 3, 4}) EXPECT_TRUE(vctest::readFile(files[i]) == before[i]) << i;
    EXPECT_EQ(batchtest::DecodedWith(fitting, u"new", scratch->path()), "the old password fits");
}

// Cancel during a batch of refused files: the batch stops within a few files, and the files
// refused up to then are still named in the one message.
TEST_F(RefusedBatches, CancelIsServedWhileRefusedFilesArePassedOver) {
    const std::vector<std::string> files = Protected(200);
    for (bool change : {false, true}) {
        SCOPED_TRACE(change ? "change" : "decode");
        reporter.messages.clear();
        if (change)
            batchtest::UseChange(u"wrong", u"new");
        else
            UsePassword(u"wrong");
        std::unique_ptr<BatchDialog> d;
        if (change)
            d = std::make_unique<TPwdchange>(nullptr, files);
        else
            d = std::make_unique<Tdecodefiles>(nullptr, files);
        d->show();
        // A timer that fires whenever events are served; its fifth turn clicks Cancel.
        int turns = 0;
        QTimer clicker;
        clicker.setInterval(0);
        QObject::connect(&clicker, &QTimer::timeout, [&] {
            if (++turns == 5) d->Button2->click();
        });
        clicker.start();
        d->Button1->click();
        clicker.stop();
        EXPECT_EQ(d->result(), mrYes);
        EXPECT_GE(turns, 5);
        ASSERT_EQ(reporter.messages.size(), 1);
        const QString first = reporter.messages[0].section(QLatin1Char('\n'), 0, 0);
        bool ok = false;
        const int told = first.section(QLatin1Char(' '), 3, 3).toInt(&ok);
        ASSERT_TRUE(ok) << first.toStdString();
        EXPECT_GE(told, 1);
        EXPECT_LT(told, 20);
        CancelFlag = 0;
    }
}

}  // namespace
