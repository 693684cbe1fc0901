// The New submenu: unique names, the new text file, the offer to protect a new file, the
// office documents through the document server and the server probe.
#include <QApplication>
#include <QCursor>
#include <QToolButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "app/config/AppGlobals.h"
#include "app/list/FileListModel.h"
#include "app/list/FolderTree.h"
#include "app/config/LangTable.h"
#include "app/commands/NewItems.h"
#include "app/window/Unit1.h"
#include "app/batch/pwd.h"
#include "platform/desktop/OfficeServer.h"
#include "tests/app/batch/BatchTestSupport.h"

namespace {

// Exercises the New commands in two ways. The naming and creating functions are called directly on
// temporary folders, and the menu items of a real TForm1 are triggered while it shows the fixture
// folder. A PasswordAnswer timer answers each modal Tgetpwd dialog as it appears and records its
// caption and layout, so a test can check after the command returns which offer was made. Office
// documents are made by fake soffice scripts reached through SetOfficeSearchFolders: one never
// finishes, and HeldServer waits for a go file so a check can run while the command is still in
// progress. Q converts std::string paths to QString for the window API.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// ------------------------------------------------------------------ names

struct NameCase {
    // Label streamed with a failed expectation, so the output names the case that broke.
    const char* what;
    // Links point at a name that is never created, so each one dangles.
    std::vector<std::string> files, folders, links;  // entries made first
    bool folder;                                     // NewUniqueFolderName, else NewUniqueFileName
    // Both names are relative to the case's folder and are joined with it before the call and the
    // comparison.
    const char* wanted;
    const char* expected;
};

TEST(NewItemNames, FirstFreeNumberedName) {
    // Worked example, the gap case: folders (1) and (3) exist, so 2 is the first free number. In
    // the blank case, "New Folder (1)" has a space and does not match, so (1) stays free. The
    // empty-folder cases show that even a free plain name gets a number.
    const NameCase cases[] = {
        {"empty folder, folder", {}, {}, {}, true, "New Folder", "New Folder(1)"},
        {"empty folder, file", {}, {}, {}, false, "New Word Document.docx", "New Word Document(1).docx"},
        {"the plain name is never returned", {}, {}, {}, false, "New Text Document.txt",
         "New Text Document(1).txt"},
        {"gaps are filled", {}, {"New Folder(1)", "New Folder(3)"}, {}, true, "New Folder", "New Folder(2)"},
        {"a plain file takes a folder name", {"New Folder(1)"}, {}, {}, true, "New Folder", "New Folder(2)"},
        {"a folder takes a file name", {}, {"a(1).txt", "a(2).txt"}, {}, false, "a.txt", "a(3).txt"},
        {"a dangling link takes a name", {}, {}, {"x(1).txt"}, false, "x.txt", "x(2).txt"},
        {"the last dot starts the extension", {"a.b(1).c"}, {}, {}, false, "a.b.c", "a.b(2).c"},
        {"no blank before the number", {"New Folder (1)"}, {}, {}, true, "New Folder", "New Folder(1)"},
        {"beyond nine", {"n(1)", "n(2)", "n(3)", "n(4)", "n(5)", "n(6)", "n(7)", "n(8)", "n(9)", "n(10)"},
         {}, {}, true, "n", "n(11)"},
    };
    for (const NameCase& c : cases) {
        // A fresh TestDir per case keeps entries of one case from taking names in another.
        vctest::TestDir dir;
        for (const std::string& f : c.files) vctest::writeFile(dir.file(f), "x");
        for (const std::string& f : c.folders) ASSERT_EQ(mkdir(dir.file(f).c_str(), 0755), 0);
        // The case with this link expects a dangling link to count as a taken name, so the name
        // check must not depend on the target existing.
        for (const std::string& f : c.links)
            ASSERT_EQ(symlink(dir.file("missing").c_str(), dir.file(f).c_str()), 0);
        const std::string wanted = dir.file(c.wanted);
        const std::string got = c.folder ? NewUniqueFolderName(wanted) : NewUniqueFileName(wanted);
        EXPECT_EQ(got, dir.file(c.expected)) << c.what;
    }
}

// ------------------------------------------------------------------ text files and folders

TEST(NewItemFiles, TextFileHoldsTheByteOrderMarkAndNeverTouchesATakenName) {
    vctest::TestDir dir;
    const std::string path = dir.file("New Text Document.txt");
    ASSERT_EQ(CreateNewTextFile(path), 0);
    // The new file holds exactly the three-byte UTF-8 byte order mark and nothing else.
    EXPECT_EQ(vctest::readFile(path), std::string("\xEF\xBB\xBF", 3));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The umask can only be read by setting it, so it is set to 0 and restored at once. Example: a
    // umask of 022 makes the expected mode 0644.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

    // A file that took the name meanwhile keeps its content; a link is not followed.
    vctest::writeFile(path, "someone's notes");
    // The create is exclusive: an existing file yields EEXIST and its content is untouched.
    EXPECT_EQ(CreateNewTextFile(path), EEXIST);
    EXPECT_EQ(vctest::readFile(path), "someone's notes");
    vctest::writeFile(dir.file("target"), "target");
    ASSERT_EQ(symlink(dir.file("target").c_str(), dir.file("link.txt").c_str()), 0);
    // A symlink at the path also yields EEXIST, and its target keeps its content, so the link was
    // not followed.
    EXPECT_EQ(CreateNewTextFile(dir.file("link.txt")), EEXIST);
    EXPECT_EQ(vctest::readFile(dir.file("target")), "target");

    // A failed write leaves nothing behind.
    fl::InjectFault(fl::Op::Write, 1, ENOSPC);
    EXPECT_EQ(CreateNewTextFile(dir.file("b.txt")), ENOSPC);
    fl::ClearFaults();
    EXPECT_FALSE(vctest::exists(dir.file("b.txt")));
}

TEST(NewItemFiles, FolderWithParentsAndAnExistingFolderCountsAsCreated) {
    vctest::TestDir dir;
    // The parent "gone" does not exist yet and is made along the way.
    EXPECT_EQ(CreateNewFolder(dir.file("gone/New Folder(1)")), 0);
    EXPECT_TRUE(vctest::exists(dir.file("gone/New Folder(1)")));
    // A second call on the existing folder still returns 0.
    EXPECT_EQ(CreateNewFolder(dir.file("gone/New Folder(1)")), 0);
    vctest::writeFile(dir.file("plain"), "x");
    // A plain file at the path yields EEXIST and keeps its content.
    EXPECT_EQ(CreateNewFolder(dir.file("plain")), EEXIST);
    EXPECT_EQ(vctest::readFile(dir.file("plain")), "x");
}

// ------------------------------------------------------------------ the window

// Answers each password dialog with the password, or with Cancel when it is empty, and notes
// how the dialog was set up.
class PasswordAnswer : public QObject {
public:
    PasswordAnswer() {
        // A modal dialog runs its own event loop, so this 5 ms timer still fires while the command
        // under test waits on the dialog.
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
        timer_.start();
    }
    QString password;
    QStringList captions;
    QStringList setups;  // "Label1|Button1|Button2|mode", mode "one", "repeat" or "change"

private:
    void Poll() {
        // last_ is a QPointer that becomes null once the dialog is destroyed. Comparing against it
        // makes each dialog be recorded and answered only once, even though the timer keeps firing
        // while a clicked dialog is still closing.
        auto* p = qobject_cast<Tgetpwd*>(QApplication::activeModalWidget());
        if (!p || p == last_) return;
        last_ = p;
        captions << p->windowTitle();
        // One field: the second edit, its button and both extra labels are all hidden.
        const bool oneField = p->Edit3->isHidden() && p->Button4->isHidden() &&
                              p->Label3->isHidden() && p->Label5->isHidden();
        // Repeat: the second edit and its button are shown, Label3 carries LangText(98), and
        // Label5 is hidden. Any other layout is recorded as "change".
        const bool repeat = !p->Edit3->isHidden() && !p->Button4->isHidden() &&
                            p->Label3->text() == LangText(98) && p->Label5->isHidden();
        setups << p->Label1->text() + "|" + p->Button1->text() + "|" + p->Button2->text() + "|" +
                      (oneField ? "one" : repeat ? "repeat" : "change");
        if (password.isEmpty()) {
            // An empty password presses Button2; the setups the tests expect show that button
            // captioned "Cancel".
            p->Button2->click();
        } else {
            // The new document is encoded only once the password was typed twice.
            p->Edit1->setText(password);
            // Only the repeat layout has a second field to fill with the same password.
            if (repeat) p->Edit3->setText(password);
            p->Button1->click();
        }
    }
    QTimer timer_;
    QPointer<QWidget> last_;
};

class NewItemsWindow : public batchtest::BatchFixture {
protected:
    void SetUp() override {
        BatchFixture::SetUp();
        // Emptying LangTable keeps a table left by another test from changing the captions
        // compared below.
        LangTable.clear();
        form = std::make_unique<TForm1>();
        // The global Form1 points at this form for the code under test. TearDown nulls it before
        // destroying the form so the global never outlives it.
        Form1 = form.get();
        TForm1::BindEngineHooks();
        form->resize(1000, 600);
        form->show();
        // ASSERT stops the test if the fixture folder cannot be shown, since every later check
        // depends on it.
        ASSERT_TRUE(form->ShellTree->SetPath(Q(dir.path())));
    }
    void TearDown() override {
        // Clears the search folders so a fake server from this test is not found by the next.
        ClearOfficeSearchFolders();
        Form1 = nullptr;
        form.reset();
        BatchFixture::TearDown();
    }
    std::string Listing() const { return vctest::listing(dir.path()); }
    std::set<QString> Rows() const {
        std::set<QString> out;
        for (int i = 0; i < form->ListModel->Count(); ++i) out.insert(form->ListModel->Row(i).caption);
        return out;
    }
    // The rows selected, and whether the caption editor is open on the current row.
    QStringList Selected() const {
        QStringList out;
        // Captions of the selected rows, in the order the selection model returns them.
        for (const QModelIndex& i : form->ListView1->selectionModel()->selectedRows())
            out << form->ListModel->Row(i.row()).caption;
        return out;
    }
    QString Editing() const {
        bool open = false;
        // The rename editor counts as open if any QLineEdit child of the list is visible. The
        // caption of the current row is returned then, and an empty string otherwise.
        for (QLineEdit* editor : form->ListView1->findChildren<QLineEdit*>())
            open = open || editor->isVisible();
        if (!open) return {};
        return form->ListModel->Row(form->ListView1->currentIndex().row()).caption;
    }
    // Ends the rename started by a command without changing the name.
    void EndRename() {
        for (QLineEdit* editor : form->ListView1->findChildren<QLineEdit*>())
            if (editor->isVisible()) QTest::keyClick(editor, Qt::Key_Escape);
        form->ListView1->clearSelection();
        // Processes events so the closed editor and the cleared selection take effect before the
        // next command.
        QTest::qWait(1);
    }

    std::unique_ptr<TForm1> form;
    // Built with the fixture, so every test has an answerer; with the empty default password each
    // dialog is cancelled.
    PasswordAnswer answer;
};

TEST_F(NewItemsWindow, FoldersAreNumberedAndTheirRenameStarts) {
    form->MenuItem13->trigger();
    EXPECT_EQ(Listing(), "New Folder(1)");
    EXPECT_TRUE(vctest::exists(F("New Folder(1)")));
    EXPECT_EQ(Selected(), QStringList{"New Folder(1)"});
    EXPECT_EQ(Editing(), "New Folder(1)");
    // No dialog was seen, so making a folder makes no offer to protect it.
    EXPECT_TRUE(answer.captions.isEmpty());  // no offer for a folder
    EndRename();

    // Gaps are filled; a plain file takes a name too.
    ASSERT_EQ(rmdir(F("New Folder(1)").c_str()), 0);
    vctest::writeFile(F("New Folder(1)"), "plain");
    ASSERT_EQ(mkdir(F("New Folder(3)").c_str(), 0755), 0);
    // SpeedButton10 is clicked after changes made outside the window, before rows are looked up by
    // path.
    form->SpeedButton10->click();
    // A row selected before: the rename goes to the new folder, which is then the only
    // selected row.
    form->ListView1->selectionModel()->select(
        form->ListModel->index(form->ListModel->FindRowByPath(Q(F("New Folder(1)"))), 0),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    form->MenuItem13->trigger();
    // The new folder takes (2), between the file (1) and the folder (3).
    EXPECT_EQ(Listing(), "New Folder(1) New Folder(2) New Folder(3)");
    EXPECT_EQ(Selected(), QStringList{"New Folder(2)"});
    EXPECT_EQ(Editing(), "New Folder(2)");
}

TEST_F(NewItemsWindow, TextFileOfferAnsweredWithCancelOrAPassword) {
    // Cancel: the file stays plain, is selected and its rename starts.
    form->MenuItem14->trigger();
    EXPECT_EQ(Listing(), "New Text Document.txt");
    EXPECT_EQ(vctest::readFile(F("New Text Document.txt")), std::string("\xEF\xBB\xBF", 3));
    EXPECT_FALSE(IsProtectedFile(F("New Text Document.txt")));
    ASSERT_EQ(answer.captions.size(), 1);
    EXPECT_EQ(answer.captions[0], "Encode File(s) - Enter Password for File(s)");
    // Layout recorded by PasswordAnswer: Label1, Button1, Button2 and the mode, here the two-field
    // repeat layout.
    EXPECT_EQ(answer.setups[0], "Enter Password|Further|Cancel|repeat");
    EXPECT_EQ(Selected(), QStringList{"New Text Document.txt"});
    EXPECT_EQ(Editing(), "New Text Document.txt");
    EndRename();

    // A password, after a cancelled batch left the flag raised: encoded whole, in place.
    CancelFlag = 1;
    answer.password = "pw";
    form->MenuItem14->trigger();
    // The plain name is taken now, so the second file gets (1).
    EXPECT_EQ(Listing(), "New Text Document(1).txt New Text Document.txt");
    EXPECT_TRUE(IsProtectedFile(F("New Text Document(1).txt")));
    // Decoding with the password must give back exactly the byte order mark.
    EXPECT_EQ(batchtest::DecodedWith(F("New Text Document(1).txt"), u"pw", scratch->path()),
              std::string("\xEF\xBB\xBF", 3));
    // The work folder is empty afterwards, so encoding leaves no temporary file there.
    EXPECT_EQ(vctest::listing(work->path()), "");
    EXPECT_EQ(Selected(), QStringList{"New Text Document(1).txt"});
    EXPECT_EQ(Editing(), "New Text Document(1).txt");
}

TEST_F(NewItemsWindow, TextCommandLeavesTakenNamesAlone) {
    // A folder of the plain name: the create fails and nothing follows.
    ASSERT_EQ(mkdir(F("New Text Document.txt").c_str(), 0755), 0);
    // Shows the new folder in the list before the command runs.
    form->SpeedButton10->click();
    form->MenuItem14->trigger();
    // A folder at the plain name leaves the listing unchanged: no numbered file is made, no offer
    // appears and nothing is selected.
    EXPECT_EQ(Listing(), "New Text Document.txt");
    EXPECT_TRUE(answer.captions.isEmpty());
    EXPECT_TRUE(Selected().isEmpty());
    ASSERT_EQ(rmdir(F("New Text Document.txt").c_str()), 0);
    form->SpeedButton10->click();

    // A file that appears under the chosen name while events are processed is not emptied.
    QTimer::singleShot(0, [this] { vctest::writeFile(F("New Text Document.txt"), "notes"); });
    form->MenuItem14->trigger();
    EXPECT_EQ(vctest::readFile(F("New Text Document.txt")), "notes");
    EXPECT_TRUE(answer.captions.isEmpty());
}

TEST_F(NewItemsWindow, WithoutADocumentServerNothingIsMadeOrShown) {
    vctest::TestDir empty;
    // An empty folder as the only search folder means no server can be found.
    SetOfficeSearchFolders({empty.path()});
    // The deferred start of explorer mode probes the server.
    form->WordAvailable = form->ExcelAvailable = form->PowerPointAvailable = true;
    CommandLineFile.clear();
    LastDir = Q(dir.path());
    // Runs the deferred start directly, with no command-line file and LastDir set to the fixture
    // folder; the shown path must stay that folder.
    form->Timer1Timer();
    EXPECT_EQ(form->ShellTree->Path(), Q(dir.path()));
    EXPECT_FALSE(form->WordAvailable);
    EXPECT_FALSE(form->ExcelAvailable);
    EXPECT_FALSE(form->PowerPointAvailable);
    // Showing the popup recomputes the enabled states: folder and text stay available, Word does
    // not.
    form->PopupMenu1Popup();
    EXPECT_TRUE(form->MenuItem13->isEnabled());
    EXPECT_TRUE(form->MenuItem14->isEnabled());
    EXPECT_FALSE(form->MenuItem15->isEnabled());
    // The handlers themselves test nothing; run without a server they drop the failure.
    for (QAction* item : {form->MenuItem15, form->MenuItem16, form->MenuItem17}) {
        // Each office item is forced on and triggered. None makes a file, opens a dialog or
        // reports a message, and both views end with updates enabled.
        item->setEnabled(true);
        item->trigger();
    }
    EXPECT_EQ(Listing(), "");
    EXPECT_TRUE(answer.captions.isEmpty());
    EXPECT_TRUE(reporter.messages.isEmpty());
    EXPECT_TRUE(form->ListView1->updatesEnabled());
    EXPECT_TRUE(form->ShellTreeView1->updatesEnabled());
}

TEST_F(NewItemsWindow, ClosingTheWindowStopsAServerThatHangs) {
    vctest::TestDir bin;
    // This fake server sleeps for a minute and never writes anything.
    vctest::writeFile(bin.file("soffice"), "#!/bin/sh\nexec sleep 60\n");
    ASSERT_EQ(chmod(bin.file("soffice").c_str(), 0755), 0);
    SetOfficeSearchFolders({bin.path()});
    // The close is queued on the form for 100 ms in, while the command is still waiting on the
    // hanging server.
    QTimer::singleShot(100, form.get(), [this] { form->close(); });
    form->MenuItem16->setEnabled(true);
    form->MenuItem16->trigger();
    EXPECT_EQ(Listing(), "");
    EXPECT_TRUE(answer.captions.isEmpty());
    // Neither the folder nor the work area holds anything after the stopped run.
    EXPECT_EQ(vctest::listing(work->path()), "");
}

// A document server that starts, waits until the test lets it go, and writes the document.
class HeldServer {
public:
    HeldServer() {
        // The script takes the value after --outdir as the output folder and the last argument as
        // the source. It strips the directory and extension from the source, touches "started",
        // waits for "go", then writes "PK-made" as <name>.docx in the output folder.
        vctest::writeFile(bin.file("soffice"),
                          "#!/bin/sh\n"
                          "out=; prev=; for a in \"$@\"; do [ \"$prev\" = --outdir ] && out=$a; prev=$a; done\n"
                          "src=$a; b=${src##*/}; b=${b%.*}\n"
                          ": > '" + bin.file("started") + "'\n"
                          "while [ ! -e '" + bin.file("go") + "' ]; do sleep 0.01; done\n"
                          "printf 'PK-made' > \"$out/$b.docx\"\n");
        EXPECT_EQ(chmod(bin.file("soffice").c_str(), 0755), 0);
        SetOfficeSearchFolders({bin.path()});
    }
    // Runs during the server's work (once it has started), then lets it finish.
    void WhileRunning(std::function<void()> check) {
        check_ = std::move(check);
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (!check_ || !vctest::exists(bin.file("started"))) return;
            // check_ is moved out and cleared before the call, so a tick that fires during check's
            // own event processing cannot run it again.
            auto check = std::move(check_);
            check_ = nullptr;
            check();
            ran = true;
            // Writing "go" releases the script so the document is written and the command can
            // finish.
            vctest::writeFile(bin.file("go"), "");
        });
        timer_.start();
    }
    // Tells the test the check really ran during the server's work.
    bool ran = false;

private:
    vctest::TestDir bin;
    std::function<void()> check_;
    QTimer timer_;
};

TEST_F(NewItemsWindow, WhileADocumentIsMadeTheFileCommandsWait) {
    HeldServer server;
    vctest::writeFile(F("a.txt"), "a");
    form->SpeedButton10->click();
    form->ListView1->selectionModel()->select(form->ListModel->index(0, 0),
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    form->WordAvailable = true;
    form->PopupMenu1Popup();
    // Both are confirmed enabled beforehand, so their being disabled later is caused by the
    // running command.
    ASSERT_TRUE(form->SpeedButton8->isEnabled());
    ASSERT_TRUE(form->MenuItem4->isEnabled());
    int deletes = 0;
    // Counts delete requests, so the test can see that none get through while commands are held.
    form->BindCommand(ListCommand::Delete, [&] { ++deletes; });
    server.WhileRunning([&] {
        EXPECT_TRUE(form->FileCommandsHeld());
        // Commands that change files or the shown folder wait, from every side.
        for (QToolButton* b : {form->SpeedButton4, form->SpeedButton7, form->SpeedButton8, form->SpeedButton9,
                               form->SpeedButton12, form->SpeedButton13, form->SpeedButton14, form->SpeedButton3})
            EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
        for (QAction* a : {form->MenuItem4, form->MenuItem5, form->MenuItem6, form->MenuItem13, form->MenuItem15})
            EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
        EXPECT_FALSE(form->ShellTreeView1->isEnabled());
        form->MenuItem4->trigger();
        // Both the menu and the Delete key are tried; neither may reach the bound delete.
        QTest::keyClick(form->ListView1, Qt::Key_Delete);
        EXPECT_EQ(deletes, 0);
        // The listing checked after the run holds a single document, showing this extra click made
        // none.
        form->MenuItem15Click();  // a second click makes no second document
        // Looking and copying go on; the window paints and says what it makes.
        EXPECT_TRUE(form->SpeedButton5->isEnabled());
        EXPECT_TRUE(form->SpeedButton6->isEnabled());
        EXPECT_TRUE(form->ListView1->updatesEnabled());
        EXPECT_TRUE(form->ShellTreeView1->updatesEnabled());
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
        // Status panel 1 names the document being made.
        EXPECT_EQ(form->StatusBar1->PanelText(1), "Word Document \"New Word Document(1).docx\"");
    });
    // The whole command runs inside this call, including the held check and the cancelled offer.
    form->MenuItem15->trigger();
    EXPECT_TRUE(server.ran);
    EXPECT_EQ(Listing(), "New Word Document(1).docx a.txt");
    EXPECT_EQ(answer.captions.size(), 1);
    EXPECT_EQ(Editing(), "New Word Document(1).docx");
    EndRename();
    // Everything is given back.
    EXPECT_FALSE(form->FileCommandsHeld());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(form->ShellTreeView1->isEnabled());
    EXPECT_TRUE(form->SpeedButton3->isEnabled());
    EXPECT_TRUE(form->MenuItem13->isEnabled());
    EXPECT_EQ(form->StatusBar1->PanelText(1), "");
    form->ListView1->selectionModel()->select(form->ListModel->index(0, 0),
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Forced on, the menu item reaches the bound delete once, so the binding was held and not
    // dropped.
    form->MenuItem4->setEnabled(true);
    form->MenuItem4->trigger();
    EXPECT_EQ(deletes, 1);
}

// The offer and the rename go to the document this run made, and only while its folder is
// shown: an older file of the same name in a folder shown meanwhile is left alone.
TEST_F(NewItemsWindow, AFolderShownMeanwhileGetsNoOfferAndNoRename) {
    HeldServer server;
    vctest::TestDir other;
    vctest::writeFile(other.file("New Word Document(1).docx"), "older");
    // During the server's work the window switches to a folder that already holds a file of the
    // document's name.
    server.WhileRunning([&] { ASSERT_TRUE(form->ShellTree->SetPath(Q(other.path()))); });
    answer.password = "pw";
    form->MenuItem15Click();
    EXPECT_TRUE(server.ran);
    // The document is still written in the folder where the command started, and the other
    // folder's file keeps its content.
    EXPECT_EQ(vctest::readFile(F("New Word Document(1).docx")), "PK-made");
    EXPECT_EQ(vctest::readFile(other.file("New Word Document(1).docx")), "older");
    EXPECT_TRUE(answer.captions.isEmpty());
    EXPECT_EQ(Editing(), "");
    // RenameEditorOpen is checked as well as the visible editor: no rename was started, even on
    // the older file.
    EXPECT_FALSE(form->RenameEditorOpen);
    EXPECT_EQ(form->ShellTree->Path(), Q(other.path()));
}

bool ZipWithEntry(const std::string& path, const std::string& entry) {
    const std::string bytes = vctest::readFile(path);
    // Needs the ZIP "PK" signature at the start and the entry name anywhere in the bytes, since
    // ZIP headers store entry names uncompressed. An empty file fails the first test.
    return bytes.compare(0, 2, "PK") == 0 && bytes.find(entry) != std::string::npos;
}

// A few real runs of the installed server (each takes seconds).
TEST_F(NewItemsWindow, OfficeDocumentsFromTheInstalledServer) {
    form->DetectOfficeApps();
    // These runs need the installed server, so the test is skipped unless all three kinds were
    // detected.
    if (!form->WordAvailable || !form->ExcelAvailable || !form->PowerPointAvailable)
        GTEST_SKIP() << "the document server is not installed";
    form->PopupMenu1Popup();
    EXPECT_TRUE(form->MenuItem15->isEnabled());
    EXPECT_TRUE(form->MenuItem16->isEnabled());
    EXPECT_TRUE(form->MenuItem17->isEnabled());

    form->MenuItem15->trigger();
    EXPECT_EQ(Listing(), "New Word Document(1).docx");
    EXPECT_TRUE(ZipWithEntry(F("New Word Document(1).docx"), "word/document.xml"));
    EXPECT_EQ(answer.captions.size(), 1);
    EXPECT_EQ(Editing(), "New Word Document(1).docx");
    EndRename();

    form->MenuItem16->trigger();
    EXPECT_TRUE(ZipWithEntry(F("New Excel Document(1).xlsx"), "xl/workbook.xml"));
    EndRename();

    // Only the third document gets a password; the two before it had their offers cancelled.
    answer.password = "pw";
    form->MenuItem17->trigger();
    EXPECT_EQ(Listing(), "New Excel Document(1).xlsx New Powerpoint Document(1).pptx New Word Document(1).docx");
    EXPECT_TRUE(IsProtectedFile(F("New Powerpoint Document(1).pptx")));
    const std::string plain =
        batchtest::DecodedWith(F("New Powerpoint Document(1).pptx"), u"pw", scratch->path());
    EXPECT_EQ(plain.compare(0, 2, "PK"), 0);
    EXPECT_NE(plain.find("ppt/slides/slide1.xml"), std::string::npos);
    // The presentation is expected to hold a single slide.
    EXPECT_EQ(plain.find("ppt/slides/slide2.xml"), std::string::npos);
    EXPECT_EQ(Editing(), "New Powerpoint Document(1).pptx");
    EXPECT_TRUE(form->ListView1->updatesEnabled());
    // One offer was made per document, three in all.
    EXPECT_EQ(answer.captions.size(), 3);
    EXPECT_TRUE(reporter.messages.isEmpty());
    EXPECT_EQ(vctest::listing(work->path()), "");
}

}  // namespace
