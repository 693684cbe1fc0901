// Through the main window: select rows, encode them with a password, decode them beside and
// in place, change their password and delete them; the list follows every step.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <set>
#include <sys/stat.h>

#include "app/config/AppGlobals.h"
#include "app/list/BatchListChanges.h"
#include "app/list/FileListModel.h"
#include "app/list/FolderTree.h"
#include "app/list/SearchFiles.h"
#include "app/list/Sorting.h"
#include "app/window/Unit1.h"
#include "app/batch/changepwd.h"
#include "app/batch/decode.h"
#include "app/batch/delfiles.h"
#include "app/batch/encode.h"
#include "app/batch/pwd.h"
#include "tests/app/batch/BatchTestSupport.h"

namespace {

using batchtest::Bytes;
using batchtest::DecodedWith;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Answers the modal dialogs the commands open: the password dialog with the given
// passwords, each batch dialog with a click on its start button.
class DialogDriver : public QObject {
public:
    // The timer fires every 5 ms, including inside the nested event loop of a modal dialog, so it
    // can answer dialogs that block the click that opened them. It runs from construction for the
    // whole life of the fixture.
    DialogDriver() {
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
        timer_.start();
    }
    QString password, newPassword;
    QStringList seen;  // object names of the dialogs answered, in order

private:
    // Only modal widgets that are a Tgetpwd or a BatchDialog are answered and recorded; any other
    // modal widget is left open. last_ keeps a dialog that is still closing from being answered
    // twice. Being a QPointer, it reads as null once that dialog is destroyed.
    void Poll() {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || w == last_) return;
        if (auto* p = qobject_cast<Tgetpwd*>(w)) {
            last_ = w;
            seen << w->objectName();
            p->Edit1->setText(password);
            // In change mode the new password goes into both Edit3 and Edit4. In repeat mode Edit3
            // instead gets the same password as Edit1. If both modes held, Edit3 would end up with
            // the old password.
            if (p->ChangeMode()) {
                p->Edit3->setText(newPassword);
                p->Edit4->setText(newPassword);
            }
            if (p->RepeatMode()) p->Edit3->setText(password);
            p->Button1->click();
        } else if (auto* b = qobject_cast<BatchDialog*>(w)) {
            last_ = w;
            seen << w->objectName();
            b->Button1->click();
        }
    }
    QTimer timer_;
    QPointer<QWidget> last_;
};

class BatchWindow : public batchtest::BatchFixture {
protected:
    // The delete-after flags are global, so they are cleared here so that each test starts with
    // beside mode. The folder gets a small text file, a 100000-byte binary and a subfolder holding
    // one file. Form1 points at this form and is reset in TearDown before the form is destroyed.
    void SetUp() override {
        BatchFixture::SetUp();
        DelByEncode = false;
        DelByDecode = false;
        vctest::writeFile(F("a.txt"), "alpha text");
        vctest::writeFile(F("b.bin"), Bytes(100000, 90));
        mkdir(F("s").c_str(), 0755);
        vctest::writeFile(F("s/g.txt"), "inside");
        form = std::make_unique<TForm1>();
        Form1 = form.get();
        TForm1::BindEngineHooks();
        ASSERT_TRUE(form->ShellTree->SetPath(Q(dir.path())));
    }
    void TearDown() override {
        Form1 = nullptr;
        form.reset();
        BatchFixture::TearDown();
    }
    // A set of captions ignores order and merges duplicates, so a row listed twice goes unseen
    // here. The sort test checks for duplicates with its own loop.
    std::set<std::string> Rows() const {
        std::set<std::string> out;
        for (int i = 0; i < form->ListModel->Count(); ++i)
            out.insert(form->ListModel->Row(i).caption.toStdString());
        return out;
    }
    // A failed ASSERT returns only from this helper; the test goes on with whatever rows were
    // selected so far.
    void Select(const std::vector<std::string>& names) {
        QItemSelectionModel* sel = form->ListView1->selectionModel();
        sel->clearSelection();
        for (const std::string& n : names) {
            const int row = form->ListModel->FindRowByPath(Q(F(n)));
            ASSERT_GE(row, 0) << n;
            sel->select(form->ListModel->index(row, 0),
                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    std::unique_ptr<TForm1> form;
    DialogDriver driver;
};

TEST_F(BatchWindow, EncodeThenDecodeBesideAndInPlace) {
    EXPECT_EQ(Rows(), (std::set<std::string>{"a.txt", "b.bin", "s"}));
    Select({"a.txt", "b.bin", "s"});
    EXPECT_TRUE(form->SpeedButton8->isEnabled());
    // The folder comes first in the selected paths, ahead of the files in list order.
    EXPECT_EQ(form->SelectedPaths(), (std::vector<std::string>{F("s"), F("a.txt"), F("b.bin")}));

    driver.password = "pw";
    // With DelByEncode false the encode writes protected copies beside the sources under numbered
    // names, inside the subfolder too (s/g(1).txt). The folder row itself keeps its name.
    form->SpeedButton8->click();
    EXPECT_EQ(driver.seen, (QStringList{"getpwd", "encodeitems"}));
    EXPECT_EQ(Rows(), (std::set<std::string>{"a.txt", "a(1).txt", "b.bin", "b(1).bin", "s"}));
    EXPECT_TRUE(IsProtectedFile(F("a(1).txt")));
    EXPECT_TRUE(IsProtectedFile(F("s/g(1).txt")));

    // Beside: the plain copies come back under new numbered names.
    Select({"a(1).txt", "b(1).bin"});
    // Both a.txt and a(1).txt exist, so the decoded copy takes the next number, a(2).txt.
    form->MenuItem7->trigger();
    EXPECT_EQ(Rows(), (std::set<std::string>{"a.txt", "a(1).txt", "a(2).txt", "b.bin", "b(1).bin",
                                             "b(2).bin", "s"}));
    EXPECT_EQ(vctest::readFile(F("a(2).txt")), "alpha text");
    EXPECT_TRUE(vctest::readFile(F("b(2).bin")) == Bytes(100000, 90));

    // In place, with the box set: the protected files become their plain selves.
    DelByDecode = true;
    Select({"a(1).txt", "b(1).bin", "s"});
    // Decoding in place replaces each file under its own name, so the set of rows is unchanged.
    form->SpeedButton9->click();
    EXPECT_EQ(vctest::readFile(F("a(1).txt")), "alpha text");
    EXPECT_TRUE(vctest::readFile(F("b(1).bin")) == Bytes(100000, 90));
    EXPECT_EQ(vctest::readFile(F("s/g(1).txt")), "inside");
    EXPECT_FALSE(IsProtectedFile(F("b(1).bin")));
    EXPECT_EQ(Rows(), (std::set<std::string>{"a.txt", "a(1).txt", "a(2).txt", "b.bin", "b(1).bin",
                                             "b(2).bin", "s"}));
    EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.messages.join("|").toStdString();
    // Three commands, each answered with one password dialog and one batch dialog.
    EXPECT_EQ(driver.seen.size(), 6);
}

TEST_F(BatchWindow, ChangePasswordThenDelete) {
    // DelByEncode makes the encode replace a.txt in place, so the later password change works on
    // the same names.
    DelByEncode = true;
    Select({"a.txt", "s"});
    driver.password = "first";
    form->MenuItem6->trigger();
    ASSERT_TRUE(IsProtectedFile(F("a.txt")));

    Select({"a.txt", "s"});
    driver.password = "first";
    driver.newPassword = "second";
    // The password change asks for the old password and then the new one twice; decoding with
    // "second" proves it took effect.
    form->SpeedButton12->click();
    EXPECT_TRUE(DecodedWith(F("a.txt"), u"second", scratch->path()) == "alpha text");
    EXPECT_TRUE(DecodedWith(F("s/g.txt"), u"second", scratch->path()) == "inside");
    EXPECT_EQ(Rows(), (std::set<std::string>{"a.txt", "b.bin", "s"}));

    // Delete asks for no password; wiped files leave the list at once.
    QTreeView* tree = form->ShellTreeView1;
    // After SetPath the tree's current node is the shown folder. childFolders expands it and
    // fetches its lazily loaded children before reading them.
    const QModelIndex node = tree->currentIndex();
    ASSERT_TRUE(node.isValid());
    auto childFolders = [&] {
        QStringList names;
        tree->expand(node);
        QAbstractItemModel* m = tree->model();
        while (m->canFetchMore(node)) m->fetchMore(node);
        for (int r = 0; r < m->rowCount(node); ++r)
            names << form->ShellTree->Model()->PathOf(m->index(r, 0, node));
        return names;
    };
    EXPECT_EQ(childFolders(), QStringList{Q(F("s"))});
    Select({"a.txt", "s"});
    // Delete answers only a batch dialog, so the last dialog seen is DelItems. The folder s
    // disappears from the tree while its parent node stays expanded.
    form->SpeedButton7->click();
    EXPECT_TRUE(childFolders().isEmpty());
    EXPECT_TRUE(tree->isExpanded(node));
    EXPECT_EQ(driver.seen.last(), "DelItems");
    EXPECT_EQ(Rows(), (std::set<std::string>{"b.bin", "s"}));
    EXPECT_EQ(batchtest::TreeListing(dir.path()), "b.bin");
    EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.messages.join("|").toStdString();
}

namespace {

// sort is the list's sort state; column 0 is used for the name cases and column 2 for the size
// cases.
struct EndCase {
    const char* what;
    bool inPlace;
    SortState sort;
};

}  // namespace

// A batch over the hits of a search (the list is not listed anew afterwards): the rows the
// engine added and removed stand in the list's sort order, once each, with the size and icon
// of what is on disk; beside, the sources keep their selection and the current row; in place
// the replaced files come back as fresh rows, not selected.
TEST_F(BatchWindow, RowsAfterABatchStandInSortOrderOnceEach) {
    const EndCase cases[] = {
        {"beside, name ascending", false, {0, SortAscending}},
        {"beside, size descending", false, {2, SortDescending}},
        {"in place, name descending", true, {0, SortDescending}},
        {"in place, size ascending", true, {2, SortAscending}},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.what);
        vctest::TestDir folder;
        std::vector<std::string> names;
        for (int i = 0; i < 24; ++i) {
            // 7 and 24 share no factor, so (i*7)%24 visits each of 0..23 once in a scrambled
            // order: i=0 gives f100, i=1 f107, i=4 f104. The sizes 4096+37*i all differ, so
            // sorting by size gives a different order than sorting by name.
            const std::string n = "f" + std::to_string(100 + (i * 7) % 24) + ".txt";
            vctest::writeFile(folder.file(n), std::string(size_t(4096 + 37 * i), char('a' + i % 26)));
            names.push_back(n);
        }
        ASSERT_TRUE(form->ShellTree->SetPath(Q(folder.path())));
        // Every name contains "f1", so the search lists all 24 files as hits.
        form->Edit2->setText("f1");
        form->SpeedButton1Click();
        ASSERT_EQ(form->ListModel->Count(), 24);
        // The sort is set both on the view's header state and on the model's rows, so the two
        // agree before the batch starts.
        SetListSortState(form->ListView1, c.sort);
        SortFileList(*form->ListModel, c.sort);

        QItemSelectionModel* sel = form->ListView1->selectionModel();
        sel->clearSelection();
        std::set<std::string> chosen;
        for (const std::string& n : names) {
            if (n == "f103.txt") continue;  // one row stays unselected
            chosen.insert(n);
            sel->select(form->ListModel->index(form->ListModel->FindRowByPath(Q(folder.file(n))), 0),
                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        // NoUpdate moves the current row to f110.txt without changing the selection.
        sel->setCurrentIndex(form->ListModel->index(form->ListModel->FindRowByPath(Q(folder.file("f110.txt"))), 0),
                             QItemSelectionModel::NoUpdate);
        DelByEncode = c.inPlace;
        driver.password = "pw";
        form->SpeedButton8->click();
        ASSERT_FALSE(form->BatchRowsRunning());

        const FileListModel& m = *form->ListModel;
        // Beside adds one "(1)" copy for each of the 23 selected files; in place replaces them, so
        // the count stays at 24.
        ASSERT_EQ(m.Count(), c.inPlace ? 24 : 24 + 23);
        std::set<std::string> listed, selected;
        for (int i = 0; i < m.Count(); ++i) {
            const FileRow& r = m.Row(i);
            EXPECT_TRUE(listed.insert(r.caption.toStdString()).second) << "twice: " << r.caption.toStdString();
            struct stat st;
            ASSERT_EQ(stat(r.FullPath().toStdString().c_str(), &st), 0) << r.caption.toStdString();
            EXPECT_EQ(r.bytes, st.st_size) << r.caption.toStdString();
            // Beside, only the numbered copies are protected; in place, every file except the
            // unselected f103.txt is.
            const bool shouldProtect = r.caption.contains("(1)") || (c.inPlace && r.caption != "f103.txt");
            EXPECT_EQ(r.IsProtected(), shouldProtect) << r.caption.toStdString();
            EXPECT_EQ(IsProtectedFile(r.FullPath().toStdString()), shouldProtect) << r.caption.toStdString();
            // Each row compares no greater than the next under the case's sort, so the added rows
            // were inserted in order and not appended at the end.
            if (i > 0) {
                EXPECT_LE(ListView1Compare(m.Row(i - 1), r, c.sort), 0)
                    << m.Row(i - 1).caption.toStdString() << " before " << r.caption.toStdString();
            }
        }
        for (const QModelIndex& i : sel->selectedRows()) selected.insert(m.Row(i.row()).caption.toStdString());
        if (c.inPlace) {
            EXPECT_TRUE(selected.empty());
        } else {
            EXPECT_EQ(selected, chosen);
            EXPECT_EQ(m.Row(sel->currentIndex().row()).caption, "f110.txt");
        }
        EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.messages.join("|").toStdString();
        form->Edit2->clear();
    }
}

// While a batch dialog is open the change poll leaves the shown folder alone; once it has
// closed, the next poll lists what changed.
TEST_F(BatchWindow, ThePollDoesNotRelistDuringABatch) {
    ASSERT_EQ(Rows(), (std::set<std::string>{"a.txt", "b.bin", "s"}));
    // BeginBatchRows and EndBatchRows mark a batch directly, and Timer2Timer is the change poll
    // called by hand, so no waiting is needed.
    form->BeginBatchRows();
    vctest::writeFile(F("new.txt"), "arrived during the batch");
    form->Timer2Timer();
    EXPECT_EQ(Rows(), (std::set<std::string>{"a.txt", "b.bin", "s"}));
    form->EndBatchRows();
    form->Timer2Timer();
    EXPECT_EQ(Rows(), (std::set<std::string>{"a.txt", "b.bin", "new.txt", "s"}));

    // The same through a real batch: files made while it runs are not listed until it ends.
    for (int i = 0; i < 40; ++i) vctest::writeFile(F("c" + std::to_string(i) + ".txt"), std::string(4096, 'c'));
    // This poll lists the 40 new files so that Select below finds their rows.
    form->Timer2Timer();
    int polls = 0;
    bool listedDuring = false;
    QTimer during;
    during.setInterval(0);
    // A zero-interval timer acts only while the batch is running and its BatchDialog is the active
    // modal widget, at most three times. Each turn writes a file, polls and records whether any
    // "during" file reached the list.
    QObject::connect(&during, &QTimer::timeout, form.get(), [&] {
        if (!form->BatchRowsRunning() || polls >= 3 || !QApplication::activeModalWidget()) return;
        if (!qobject_cast<BatchDialog*>(QApplication::activeModalWidget())) return;
        vctest::writeFile(F("during" + std::to_string(polls) + ".txt"), "x");
        ++polls;
        form->Timer2Timer();
        for (int i = 0; i < form->ListModel->Count(); ++i)
            listedDuring = listedDuring || form->ListModel->Row(i).caption.startsWith("during");
    });
    during.start();
    std::vector<std::string> all;
    for (int i = 0; i < 40; ++i) all.push_back("c" + std::to_string(i) + ".txt");
    Select(all);
    driver.password = "pw";
    form->SpeedButton8->click();
    during.stop();
    // At least one poll must have happened during the batch, or the check below proves nothing.
    EXPECT_GT(polls, 0);
    EXPECT_FALSE(listedDuring);
    // Listed anew when the dialog closed.
    EXPECT_EQ(Rows().count("during0.txt"), 1u);
}

// The rows a batch changes reach the list in few steps, not one per file: the list changes at
// most once per interval (and at the end), however many files the batch handles.
TEST_F(BatchWindow, TheListChangesInStepsDuringABatch) {
    vctest::TestDir folder;
    for (int i = 0; i < 150; ++i) vctest::writeFile(folder.file("g" + std::to_string(i)), std::string(4096, 'g'));
    ASSERT_TRUE(form->ShellTree->SetPath(Q(folder.path())));
    // All 150 files start with "g", so the search lists each of them.
    form->Edit2->setText("g");
    form->SpeedButton1Click();
    ASSERT_EQ(form->ListModel->Count(), 150);
    form->ListView1->selectAll();
    int steps = 0;
    bool inBatch = false;
    // Only inserts, removes and layout changes made while the batch runs are counted as steps.
    auto count = [&] {
        if (inBatch) ++steps;
    };
    QObject::connect(form->ListModel, &QAbstractItemModel::rowsAboutToBeInserted, form.get(), count);
    QObject::connect(form->ListModel, &QAbstractItemModel::rowsAboutToBeRemoved, form.get(), count);
    QObject::connect(form->ListModel, &QAbstractItemModel::layoutAboutToBeChanged, form.get(), count);
    DelByEncode = true;
    driver.password = "pw";
    QElapsedTimer clock;
    QTimer watch;
    watch.setInterval(0);
    // The clock starts on the first timer turn that finds the batch running, so elapsed covers
    // only the batch.
    QObject::connect(&watch, &QTimer::timeout, form.get(), [&] {
        if (!inBatch && form->BatchRowsRunning()) {
            inBatch = true;
            clock.start();
        }
    });
    watch.start();
    form->SpeedButton8->click();
    watch.stop();
    // An invalid clock would mean the batch was never seen running.
    ASSERT_TRUE(clock.isValid());
    const qint64 elapsed = clock.elapsed();
    inBatch = false;
    EXPECT_EQ(form->ListModel->Count(), 150);
    // This is integer division plus 2 for the first and last change. With an interval of 100 ms, a
    // batch lasting 1050 ms allows at most 10 + 2 = 12 steps.
    EXPECT_LE(steps, elapsed / BatchListChanges::ApplyInterval + 2) << elapsed << " ms";
}

}  // namespace
