// The encode and decode dialogs on real files with the real engine: what they list, the
// delete-the-source box, a full run both ways, cancel before and during a run, a file
// that vanishes before its turn and one whose key check refuses the password.
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <errno.h>
#include <unistd.h>

#include <system_error>

#include "app/config/AppGlobals.h"
#include "app/batch/BatchBar.h"
#include "app/batch/ModalResult.h"
#include "app/batch/decode.h"
#include "app/batch/encode.h"
#include "tests/app/batch/BatchTestSupport.h"

namespace {

using batchtest::Bytes;
using batchtest::ProtectAs;
using batchtest::Sorted;

std::vector<std::string> MemoLines(const BatchDialog& d) {
    std::vector<std::string> out;
    const QString text = d.Memo1->toPlainText();
    if (text.isEmpty()) return out;
    for (const QString& l : text.split(QLatin1Char('\n'))) out.push_back(l.toStdString());
    return out;
}

// Every test starts from the same options, because DelByEncode and DelByDecode are globals that
// keep whatever the previous test left in them. With both cleared, a dialog writes its results
// beside the sources unless the test turns an option on.
class CodeDialogs : public batchtest::BatchFixture {
protected:
    void SetUp() override {
        BatchFixture::SetUp();
        DelByEncode = false;
        DelByDecode = false;
    }
    // The selection is collected while the dialog is being built, so its lists can be checked as
    // soon as this returns. Showing it lets clicks, key presses, grab() and isVisible() act as
    // they would on screen.
    template <class D>
    std::unique_ptr<D> Open(const std::vector<std::string>& selection) {
        auto d = std::make_unique<D>(nullptr, selection);
        d->show();
        return d;
    }
    // The decode (decode set) or encode dialog for one file, replacing it in place.
    std::unique_ptr<CodeItemsDialog> OpenInPlace(bool decode, const std::string& file) {
        (decode ? DelByDecode : DelByEncode) = true;
        if (decode) return Open<Tdecodefiles>({file});
        return Open<Tencodeitems>({file});
    }
    // Three plain files of different sizes, selected one by one.
    std::vector<std::string> ThreeFiles() {
        // Each file gets its own size and fill byte, so a total shows which files were counted and
        // a content check shows which file it came from.
        vctest::writeFile(F("f1.dat"), Bytes(50000, 11));
        vctest::writeFile(F("f2.dat"), Bytes(90000, 12));
        vctest::writeFile(F("f3.dat"), Bytes(20000, 13));
        return {F("f1.dat"), F("f2.dat"), F("f3.dat")};
    }
};

TEST_F(CodeDialogs, EachDialogListsTheFilesThatSuitIt) {
    MakeTree();
    // Once c.txt is protected it leaves the encode list and becomes the only entry on the decode
    // list; the other four plain files remain for encoding.
    ProtectAs(F("sub/deep/c.txt"), kkSha4, u"secret");
    const std::vector<std::string> plainFiles = {F("a.txt"), F(".hidden"), F("sub/b.bin"),
                                                 F("sub/deep/.dot")};
    {
        auto e = Open<Tencodeitems>(TreeSelection());
        EXPECT_EQ(Sorted(e->FileList), Sorted(plainFiles));
        // Unlike the delete dialog, the memo holds the bare file list with no heading lines.
        EXPECT_EQ(MemoLines(*e), e->FileList);
        EXPECT_EQ(e->FolderList, (std::vector<std::string>{F("sub"), F("sub/deep"), F("empty")}));
        EXPECT_EQ(e->windowTitle(), LangText(18));
        EXPECT_EQ(e->Button1->text(), LangText(21));
    }
    {
        auto d = Open<Tdecodefiles>(TreeSelection());
        EXPECT_EQ(d->FileList, std::vector<std::string>{F("sub/deep/c.txt")});
        EXPECT_EQ(MemoLines(*d), d->FileList);
        EXPECT_EQ(d->windowTitle(), LangText(26));
        EXPECT_EQ(d->Label1->text(), LangText(27));
    }
    // Each opening named the link and the FIFO once.
    ASSERT_EQ(reporter.messages.size(), 2);
    for (const QString& m : reporter.messages) {
        EXPECT_EQ(m.count(QString::fromStdString(F("sub/tolink"))), 1);
        EXPECT_EQ(m.count(QString::fromStdString(F("sub/pipe"))), 1);
    }
    // Both bars wear the dialogs' green.
    auto e = Open<Tencodeitems>({F("a.txt")});
    EXPECT_EQ(e->ECProgressBar2->ProgressColour(), QColor(37, 176, 6));
    EXPECT_EQ(e->ECProgressBar1->GrooveColour(), QColor(37, 176, 6));
    EXPECT_EQ(e->ECProgressBar1->ProgressTextColour(), QColor(37, 176, 6));
}

// The expected overall maximum is WorkTotal when the box is off and four times it when on. For
// example, encode counts 50000 + 90000 = 140000, since the protected f3.dat is excluded, and
// turning the box on gives 560000.
TEST_F(CodeDialogs, ReplaceBoxSetsTheOverallMaximumAndTheOption) {
    const std::vector<std::string> files = ThreeFiles();
    const int64_t total = 50000 + 90000 + 20000;
    ProtectAs(F("f3.dat"), kkSha4, u"secret");
    // Only the protected f3.dat is counted by the decode dialog, at this size.
    const int64_t protectedTotal = 20000 + 346;
    struct Case {
        bool decode;
        bool optionBefore;
        int64_t work;
    };
    // Each dialog runs with the option first off and then on, so the box's first state is shown to
    // follow the global both ways.
    for (const Case& c : {Case{false, false, total - 20000}, Case{false, true, total - 20000},
                          Case{true, false, protectedTotal}, Case{true, true, protectedTotal}}) {
        SCOPED_TRACE(testing::Message() << "decode " << c.decode << " option " << c.optionBefore);
        bool& option = c.decode ? DelByDecode : DelByEncode;
        option = c.optionBefore;
        std::unique_ptr<CodeItemsDialog> d;
        if (c.decode)
            d = Open<Tdecodefiles>(files);
        else
            d = Open<Tencodeitems>(files);
        EXPECT_EQ(d->WorkTotal, double(c.work));
        // Three clicks give states before, inverted, before. After each click the global, the bar
        // maximum and the bold font must all follow the box.
        for (int click = 0; click < 3; ++click) {
            const bool on = d->CheckBox1->isChecked();
            EXPECT_EQ(on, click % 2 == 0 ? c.optionBefore : !c.optionBefore);
            EXPECT_EQ(option, on);
            EXPECT_EQ(d->TotalBar().Max(), on ? 4 * c.work : c.work);
            EXPECT_EQ(d->CheckBox1->font().bold(), on);
            QTest::mouseClick(d->CheckBox1, Qt::LeftButton);
        }
    }
}

TEST_F(CodeDialogs, EncodeThenDecodeInPlaceGivesTheFilesBack) {
    MakeTree();
    const std::string before = batchtest::TreeListing(dir.path());
    const std::vector<std::string> files = {F("a.txt"), F(".hidden"), F("sub/b.bin"),
                                            F("sub/deep/c.txt"), F("sub/deep/.dot")};
    std::vector<std::string> contents;
    for (const std::string& f : files) contents.push_back(vctest::readFile(f));

    // With the in-place option on, each file's encoded form takes its own name, so the tree's
    // names are unchanged afterwards.
    DelByEncode = true;
    auto e = Open<Tencodeitems>(TreeSelection());
    e->Button1->click();
    EXPECT_EQ(e->result(), mrYes);
    // The one message is the skipped-entries report given when the dialog opened; the run itself
    // reports nothing.
    EXPECT_EQ(reporter.messages.size(), 1);  // the skipped link and FIFO only
    for (const std::string& f : files) EXPECT_TRUE(IsProtectedFile(f)) << f;
    EXPECT_EQ(batchtest::TreeListing(dir.path()), before);
    // After a finished run the start button stays disabled and the per-file bar is back at zero.
    EXPECT_FALSE(e->Button1->isEnabled());
    EXPECT_EQ(e->FileBar().Position(), 0);

    DelByDecode = true;
    auto d = Open<Tdecodefiles>(TreeSelection());
    EXPECT_EQ(Sorted(d->FileList), Sorted(files));
    d->Button1->click();
    EXPECT_EQ(d->result(), mrYes);
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_TRUE(vctest::readFile(files[i]) == contents[i]) << files[i];
    EXPECT_EQ(batchtest::TreeListing(dir.path()), before);
    // Nothing outside the selection was touched, and the FIFO is still one.
    EXPECT_EQ(vctest::readFile(outside.file("keep.txt")), "keep me");
    struct stat st;
    ASSERT_EQ(lstat(F("sub/pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // The work folder must be empty, so no temporary file survives either pass.
    EXPECT_EQ(batchtest::TreeListing(work->path()), "");
}

TEST_F(CodeDialogs, EncodeBesideKeepsTheSources) {
    const std::vector<std::string> files = ThreeFiles();
    auto e = Open<Tencodeitems>(files);
    e->Button1->click();
    EXPECT_EQ(e->result(), mrYes);
    EXPECT_TRUE(reporter.messages.isEmpty());
    // Beside mode names each result by putting "(1)" before the extension, and added records the
    // new names in selection order.
    EXPECT_EQ(batchtest::TreeListing(dir.path()),
              "f1(1).dat f1.dat f2(1).dat f2.dat f3(1).dat f3.dat");
    EXPECT_EQ(added, (std::vector<std::string>{F("f1(1).dat"), F("f2(1).dat"), F("f3(1).dat")}));
    EXPECT_TRUE(vctest::readFile(F("f2.dat")) == Bytes(90000, 12));
    // The result decodes back to the original bytes with the same password, using a scratch folder
    // for the output.
    EXPECT_TRUE(batchtest::DecodedWith(F("f2(1).dat"), u"secret", scratch->path()) ==
                Bytes(90000, 12));
}

TEST_F(CodeDialogs, CancelBeforeTheStart) {
    const std::vector<std::string> files = ThreeFiles();
    const std::string before = batchtest::TreeListing(dir.path());
    // The ways to cancel are the Cancel button, Escape and the close box. Before a run each one
    // closes the dialog with mrCancel and sets CancelFlag to 1.
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        auto d = Open<Tencodeitems>(files);
        // CancelFlag reads 0 after every opening, even after the previous way left it at 1.
        EXPECT_EQ(CancelFlag, 0);
        if (way == 0) d->Button2->click();
        if (way == 1) QTest::keyClick(d.get(), Qt::Key_Escape);
        if (way == 2) d->close();
        EXPECT_EQ(d->result(), mrCancel);
        EXPECT_FALSE(d->isVisible());
        EXPECT_EQ(CancelFlag, 1);
    }
    EXPECT_EQ(batchtest::TreeListing(dir.path()), before);
    EXPECT_TRUE(added.empty());
}

TEST_F(CodeDialogs, CancelDuringTheRunLeavesLaterFilesAlone) {
    // Cancel, Escape or the close box half-way through the second file, which is large enough
    // to be written behind.
    for (int decode = 0; decode < 2; ++decode) {
        for (int way = 0; way < 3; ++way) {
            SCOPED_TRACE(testing::Message() << "decode " << decode << " way " << way);
            // Reset by hand because the fixture sets up once per test, not once per loop turn.
            CancelFlag = 0;
            vctest::TestDir local;
            auto P = [&](const char* n) { return local.path() + "/" + n; };
            std::vector<std::string> files = {P("f1.dat"), P("f2.dat"), P("f3.dat")};
            for (size_t i = 0; i < files.size(); ++i) {
                // The middle file is 3000000 bytes and the others 100000, so a cancel can land
                // well inside the second file.
                vctest::writeFile(files[i], Bytes(i == 1 ? 3000000 : 100000, uint32_t(20 + i)));
                if (decode) ProtectAs(files[i], kkSha4, u"secret");
            }
            std::vector<std::string> before;
            for (const std::string& f : files) before.push_back(vctest::readFile(f));
            (decode ? DelByDecode : DelByEncode) = true;

            std::unique_ptr<CodeItemsDialog> d;
            if (decode)
                d = Open<Tdecodefiles>(files);
            else
                d = Open<Tencodeitems>(files);
            bool stillShownAfterCancel = true;
            bool cancelled = false;
            onMessages = [&] {
                // This runs once, and only when the status line names f2.dat and the file bar has
                // passed 1500000, half of that file.
                if (cancelled || !d->Label2->text().contains("f2.dat") || d->FileBar().Position() < 1500000)
                    return;
                cancelled = true;
                if (way == 0) d->Button2->click();
                if (way == 1) QTest::keyClick(d.get(), Qt::Key_Escape);
                if (way == 2) d->close();
                // Cancelling during a run must not close the dialog; it stays up until the run
                // ends.
                stillShownAfterCancel = d->isVisible();
            };
            d->Button1->click();
            onMessages = nullptr;
            EXPECT_TRUE(cancelled);
            EXPECT_TRUE(stillShownAfterCancel);
            // The result stays mrYes because the run had started; CancelFlag alone records the
            // cancel.
            EXPECT_EQ(d->result(), mrYes);
            EXPECT_EQ(CancelFlag, 1);
            EXPECT_TRUE(vctest::readFile(files[0]) != before[0]);  // done before the cancel
            // The half-processed in-place file is left byte-identical to what it was, and the
            // third file is never begun.
            EXPECT_TRUE(vctest::readFile(files[1]) == before[1]);
            EXPECT_TRUE(vctest::readFile(files[2]) == before[2]);
            EXPECT_EQ(batchtest::TreeListing(local.path()), "f1.dat f2.dat f3.dat");
            // A cancelled run leaves no temporary output in the work folder.
            EXPECT_EQ(batchtest::TreeListing(work->path()), "");
            EXPECT_TRUE(reporter.messages.isEmpty());
        }
    }
}

TEST_F(CodeDialogs, VanishedFileGivesOneMessageAndTheBatchGoesOn) {
    for (int decode = 0; decode < 2; ++decode) {
        SCOPED_TRACE(decode);
        reporter.messages.clear();
        vctest::TestDir local;
        std::vector<std::string> files = {local.path() + "/one", local.path() + "/two",
                                          local.path() + "/three"};
        for (size_t i = 0; i < files.size(); ++i) {
            vctest::writeFile(files[i], Bytes(5000, uint32_t(40 + i)));
            if (decode) ProtectAs(files[i], kkSha4, u"secret");
        }
        std::unique_ptr<CodeItemsDialog> d;
        if (decode)
            d = Open<Tdecodefiles>(files);
        else
            d = Open<Tencodeitems>(files);
        ASSERT_EQ(d->FileList.size(), 3u);
        // The file is removed after opening, so it is still on the list when its turn comes.
        unlink(files[1].c_str());
        d->Button1->click();
        EXPECT_EQ(d->result(), mrYes);
        // The only message is the system's text for ENOENT, and the files on either side are still
        // processed.
        EXPECT_EQ(reporter.messages, QStringList{SystemErrorText(ENOENT)});
        EXPECT_EQ(batchtest::TreeListing(local.path()),
                  "one one(1) three three(1)");
    }
}

// An in-place run that the engine refuses with a code of its own (here: a source with a second
// name) is named with that text, not with the system's text for the code's number.
TEST_F(CodeDialogs, RefusedInPlaceRunIsNamedInTheProgramsOwnWords) {
    for (int decode = 0; decode < 2; ++decode) {
        SCOPED_TRACE(decode);
        reporter.messages.clear();
        vctest::TestDir local;
        const std::string file = local.path() + "/linked", other = local.path() + "/other";
        vctest::writeFile(file, Bytes(5000, 77));
        if (decode) ProtectAs(file, kkSha4, u"secret");
        // A hard link gives the source a second name, which makes the engine refuse the in-place
        // run with its own code.
        ASSERT_EQ(link(file.c_str(), other.c_str()), 0);
        const auto before = vctest::readFile(file);
        const auto d = OpenInPlace(decode, file);
        d->Button1->click();
        ASSERT_EQ(reporter.messages.size(), 1);
        EXPECT_TRUE(reporter.messages[0].contains(LangText(125))) << reporter.messages[0].toStdString();
        EXPECT_TRUE(reporter.messages[0].contains(QString::fromStdString(file)));
        // The message must not fall back to the system's wording for ENOTUNIQ.
        EXPECT_FALSE(reporter.messages[0].contains(
            QString::fromStdString(std::system_category().message(ENOTUNIQ))));
        // The refused source keeps its bytes and both of its names.
        EXPECT_TRUE(vctest::readFile(file) == before);
        EXPECT_EQ(batchtest::TreeListing(local.path()), "linked other");
        EXPECT_EQ(batchtest::TreeListing(work->path()), "");
    }
}

// Where the file system has neither an exchange nor hard links and another program takes the
// name between the two moves of an in-place run, the message names where the protected content
// was kept, beside the other program's file.
TEST_F(CodeDialogs, ContentKeptBesideATakenNameIsNamedWhereItIs) {
    for (int decode = 0; decode < 2; ++decode) {
        SCOPED_TRACE(decode);
        reporter.messages.clear();
        vctest::TestDir local;
        const std::string file = local.path() + "/s.dat", kept = local.path() + "/s(1).dat";
        vctest::writeFile(file, Bytes(5000, 78));
        if (decode) ProtectAs(file, kkSha4, u"secret");
        const auto d = OpenInPlace(decode, file);
        // The engine's second move fails as if no exchange existed, and its third as if hard links
        // were not allowed.
        fl::InjectFault(fl::Op::Move, 2, EINVAL);  // no exchange
        fl::InjectFault(fl::Op::Move, 3, EPERM);   // no hard links
        // The fifth move first writes another file under the source's name, as another program
        // would.
        fl::InjectAction(fl::Op::Move, 5, [&] { vctest::writeFile(file, "another program's save"); });
        d->Button1->click();
        // Every injected fault and action must have been used; they are then cleared so they
        // cannot reach later turns.
        EXPECT_FALSE(fl::FaultsPending());
        fl::ClearFaults();
        ASSERT_EQ(reporter.messages.size(), 1);
        EXPECT_TRUE(reporter.messages[0].contains(QString::fromStdString("\"" + kept + "\"")))
            << reporter.messages[0].toStdString();
        // The other program's file keeps s.dat and the protected content sits in s(1).dat, the
        // name the message gives.
        EXPECT_EQ(batchtest::TreeListing(local.path()), "s(1).dat s.dat");
        EXPECT_TRUE(IsProtectedFile(kept));
        EXPECT_EQ(batchtest::TreeListing(work->path()), "");
    }
}

// A file whose key check refuses the password is named in one message and left exactly as
// it was, beside and in place; the files before and after it are decoded.
TEST_F(CodeDialogs, WrongPasswordLeavesTheFileByteIdenticalAndTheBatchGoesOn) {
    for (bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "beside");
        reporter.messages.clear();
        vctest::TestDir local;
        const std::vector<std::string> files = {local.path() + "/one", local.path() + "/two",
                                                local.path() + "/three"};
        std::vector<std::string> plains;
        for (size_t i = 0; i < files.size(); ++i) {
            plains.push_back(Bytes(40000, uint32_t(70 + i)));
            vctest::writeFile(files[i], plains[i]);
            ProtectAs(files[i], kkSha4, i == 1 ? u"another" : u"secret");
        }
        // The second file is protected again with "another" until the key check is shown to refuse
        // "secret".
        while (!vctest::RefusesAll(files[1], {u"secret"})) {
            vctest::writeFile(files[1], plains[1]);
            ProtectAs(files[1], kkSha4, u"another");
        }
        // The refused file's exact bytes are kept so they can be compared after the run.
        const std::string refused = vctest::readFile(files[1]);
        // The dialog's password is "secret", which suits the first and third files but not the
        // second.
        batchtest::UsePassword(u"secret");
        DelByDecode = inPlace;
        auto d = Open<Tdecodefiles>(files);
        d->Button1->click();
        EXPECT_EQ(d->result(), mrYes);
        EXPECT_EQ(reporter.messages,
                  QStringList{RefusedFilesText({files[1]})});
        EXPECT_TRUE(vctest::readFile(files[1]) == refused);
        // In place the names do not change; beside, only the two accepted files get "(1)" outputs,
        // and the refused one gets none.
        EXPECT_EQ(batchtest::TreeListing(local.path()),
                  inPlace ? "one three two" : "one one(1) three three(1) two");
        EXPECT_TRUE(vctest::readFile(inPlace ? files[0] : files[0] + "(1)") == plains[0]);
        EXPECT_TRUE(vctest::readFile(inPlace ? files[2] : files[2] + "(1)") == plains[2]);
        EXPECT_EQ(batchtest::TreeListing(work->path()), "");
    }
}

// A status line the engine writes with a long file name stays inside the dialog: its
// beginning and its end are drawn, the middle gives way. The label keeps the whole text.
TEST_F(CodeDialogs, LongStatusLineIsDrawnWithinTheWidth) {
    // An empty selection is enough here, because the test drives the status label directly.
    auto d = Open<Tencodeitems>({});
    const std::string caption =
        "Encoding \"" + std::string(300, 'n') + ".txt\"...";
    // The caption goes through the label adapter the engine writes to. The label itself must keep
    // the full text, even where the drawing shortens it.
    d->Label2Adapter().SetCaption(caption);
    EXPECT_EQ(d->Label2->text().toStdString(), caption);
    const QImage shot = d->Label2->grab().toImage();
    // The top-left pixel is taken as the background. Text is any pixel whose gray value is more
    // than 60 below it.
    const QColor ground = shot.pixelColor(0, 0);
    int first = shot.width(), last = -1;
    for (int x = 0; x < shot.width(); ++x)
        for (int y = 0; y < shot.height(); ++y)
            if (qGray(shot.pixel(x, y)) < qGray(ground.rgb()) - 60) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
    ASSERT_GE(last, 0) << "no text drawn";
    // Ink must not touch the left or right edge, so both the start and the end of the line are
    // drawn inside the label.
    EXPECT_GT(first, 0);
    EXPECT_LT(last, shot.width() - 1);
    // Nearly the whole line is used: nothing was shrunk away to a short text.
    EXPECT_GT(last - first, shot.width() / 2);
}

}  // namespace
