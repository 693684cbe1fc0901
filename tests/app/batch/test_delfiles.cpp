// The delete dialog on real folder trees: everything wiped and removed deepest first,
// links removed as links, a file that cannot be deleted keeps its folders, and cancel.
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "app/batch/ModalResult.h"
#include "app/batch/delfiles.h"
#include "tests/app/batch/BatchTestSupport.h"

namespace {

using batchtest::Bytes;
using batchtest::Sorted;

std::vector<std::string> MemoLines(const BatchDialog& d) {
    std::vector<std::string> out;
    for (const QString& l : d.Memo1->toPlainText().split(QLatin1Char('\n')))
        out.push_back(l.toStdString());
    return out;
}

class DeleteDialog : public batchtest::BatchFixture {
protected:
    // d/ro.txt (read-only), d/.hidden, d/in/y.bin, d/in/inner/z, d/link -> outside folder,
    // e/ (empty), t.txt; all of it selected as d, e and t.txt.
    std::vector<std::string> MakeDeleteTree() {
        mkdir(F("d").c_str(), 0755);
        mkdir(F("d/in").c_str(), 0755);
        mkdir(F("d/in/inner").c_str(), 0755);
        mkdir(F("e").c_str(), 0755);
        vctest::writeFile(F("d/ro.txt"), "read only");
        chmod(F("d/ro.txt").c_str(), 0400);
        vctest::writeFile(F("d/.hidden"), Bytes(33000, 3));
        vctest::writeFile(F("d/in/y.bin"), Bytes(70000, 4));
        vctest::writeFile(F("d/in/inner/z"), "");
        vctest::writeFile(F("t.txt"), "top");
        vctest::writeFile(outside.file("keep.txt"), "keep me");
        EXPECT_EQ(symlink(outside.path().c_str(), F("d/link").c_str()), 0);
        return {F("d"), F("e"), F("t.txt")};
    }
    std::unique_ptr<TDelItems> Open(const std::vector<std::string>& selection) {
        auto d = std::make_unique<TDelItems>(nullptr, selection);
        d->show();
        return d;
    }
};

TEST_F(DeleteDialog, WipesEverythingAndRemovesTheFoldersDeepestFirst) {
    auto d = Open(MakeDeleteTree());
    const std::vector<std::string> files = {F("d/ro.txt"), F("d/.hidden"), F("d/in/y.bin"),
                                            F("d/in/inner/z"), F("t.txt")};
    EXPECT_EQ(Sorted(d->FileList), Sorted(files));
    EXPECT_EQ(d->LinkList, std::vector<std::string>{F("d/link")});
    EXPECT_EQ(d->FolderList,
              (std::vector<std::string>{F("d"), F("d/in"), F("d/in/inner"), F("e")}));
    std::vector<std::string> memo = {LangTextUtf8(49)};
    memo.insert(memo.end(), d->FileList.begin(), d->FileList.end());
    memo.push_back(F("d/link"));
    memo.push_back(LangTextUtf8(50));
    memo.insert(memo.end(), d->FolderList.begin(), d->FolderList.end());
    EXPECT_EQ(MemoLines(*d), memo);
    EXPECT_EQ(d->TotalBar().Max(), 3 * (9 + 33000 + 70000 + 0 + 3) + 4);
    EXPECT_EQ(d->windowTitle(), LangText(23));
    EXPECT_TRUE(reporter.messages.isEmpty());  // a link is deleted, not skipped

    d->Button1->click();
    EXPECT_EQ(d->result(), mrYes);
    EXPECT_TRUE(reporter.messages.isEmpty());
    EXPECT_EQ(batchtest::TreeListing(dir.path()), "");
    // The link went as a link: what it pointed to is whole.
    EXPECT_EQ(vctest::readFile(outside.file("keep.txt")), "keep me");
    std::vector<std::string> expectRemoved = files;
    expectRemoved.push_back(F("d/link"));
    EXPECT_EQ(Sorted(removed), Sorted(expectRemoved));
}

TEST_F(DeleteDialog, FileThatCannotBeDeletedKeepsItsFolders) {
    auto d = Open(MakeDeleteTree());
    const std::string first = d->FileList.front();
    // The first wipe's deletion fails, and so does its second try.
    fl::InjectFault(fl::Op::Unlink, 1, EIO);
    fl::InjectFault(fl::Op::Unlink, 2, EIO);
    d->Button1->click();
    EXPECT_EQ(d->result(), mrYes);
    EXPECT_EQ(reporter.messages,
              QStringList{LangText(62) + " \"" + QString::fromStdString(first) + "\" " +
                          LangText(63) + "\n\r" + SystemErrorText(EIO)});
    EXPECT_TRUE(vctest::exists(first));
    // Its folder and every folder above it in the selection stay; the rest is gone.
    std::vector<std::string> kept;
    for (std::string p = first; p.size() > dir.path().size(); p = p.substr(0, p.rfind('/')))
        kept.push_back(p.substr(dir.path().size() + 1));
    std::string sortedExpect;
    for (const std::string& k : Sorted(kept)) sortedExpect += (sortedExpect.empty() ? "" : " ") + k;
    EXPECT_EQ(batchtest::TreeListing(dir.path()), sortedExpect);
}

TEST_F(DeleteDialog, CancelBeforeTheStartDeletesNothing) {
    const std::vector<std::string> selection = MakeDeleteTree();
    const std::string before = batchtest::TreeListing(dir.path());
    auto d = Open(selection);
    d->Button2->click();
    EXPECT_EQ(d->result(), mrCancel);
    EXPECT_EQ(CancelFlag, 1);
    EXPECT_EQ(batchtest::TreeListing(dir.path()), before);
}

TEST_F(DeleteDialog, CancelDuringTheFilePassFinishesTheFileAndStillRemovesEmptyFolders) {
    vctest::writeFile(F("big"), Bytes(200000, 5));
    vctest::writeFile(F("small"), "small");
    mkdir(F("hollow").c_str(), 0755);
    auto d = Open({F("big"), F("small"), F("hollow")});
    EXPECT_EQ(MemoLines(*d), (std::vector<std::string>{LangTextUtf8(49), F("big"), F("small"),
                                                        LangTextUtf8(50), F("hollow")}));
    // A plain descriptor (no lock) sees the big file's blocks after its name has gone.
    const int peek = ::open(F("big").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(peek, 0);
    bool cancelled = false;
    onMessages = [&] {
        if (!cancelled && d->Label2->text().contains("big")) {
            cancelled = true;
            d->close();  // the close box acts as Cancel and the dialog stays until the end
            EXPECT_TRUE(d->isVisible());
        }
    };
    d->Button1->click();
    onMessages = nullptr;
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(d->result(), mrYes);
    EXPECT_EQ(batchtest::TreeListing(dir.path()), "small");
    EXPECT_EQ(vctest::readFile(F("small")), "small");
    // The file being wiped when Cancel came was overwritten to the end.
    const size_t blocks = 7 * 32768;
    std::string left(blocks + 1, 'x');
    EXPECT_EQ(::pread(peek, left.data(), left.size(), 0), ssize_t(blocks));
    left.resize(blocks);
    EXPECT_TRUE(left == std::string(blocks, '\0'));
    ::close(peek);
}

// The heading is drawn whole in the dialog's width, also in a translation longer than the
// English text (the German delete heading), and the English one keeps its 20 pixel font.
TEST_F(DeleteDialog, HeadingFitsItsWidthInEveryShippedLanguage) {
    const QStringList saved = LangTable;
    for (const char* table : {"", VC_BUILD_DIR "/Lang/1031.txt", VC_BUILD_DIR "/Lang/1049.txt"}) {
        SCOPED_TRACE(table);
        LangTable.clear();
        if (*table) {
            ASSERT_TRUE(LoadLangTable(QString::fromUtf8(table)));
        }
        auto d = Open({});
        const QImage shot = d->Label1->grab().toImage();
        int first = shot.width(), last = -1;
        for (int x = 0; x < shot.width(); ++x)
            for (int y = 0; y < shot.height(); ++y) {
                const QColor c = shot.pixelColor(x, y);
                if (c.red() > 150 && c.green() < 100 && c.blue() < 100) {
                    first = std::min(first, x);
                    last = std::max(last, x);
                }
            }
        ASSERT_GE(last, 0) << "no heading drawn";
        EXPECT_GT(first, 0);
        EXPECT_LT(last, shot.width() - 1);
    }
    LangTable = saved;
    EXPECT_EQ(FittedFont(Open({})->Label1->font(), LangText(24), 702).pixelSize(), 20);
}

}  // namespace
