// Through the main window: select rows, encode them with a password, decode them beside and
// in place, change their password and delete them; the list follows every step.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <gtest/gtest.h>

#include <set>

#include "app/config/AppGlobals.h"
#include "app/list/FileListModel.h"
#include "app/list/FolderTree.h"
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
    DialogDriver() {
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
        timer_.start();
    }
    QString password, newPassword;
    QStringList seen;  // object names of the dialogs answered, in order

private:
    void Poll() {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || w == last_) return;
        if (auto* p = qobject_cast<Tgetpwd*>(w)) {
            last_ = w;
            seen << w->objectName();
            p->Edit1->setText(password);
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
    std::set<std::string> Rows() const {
        std::set<std::string> out;
        for (int i = 0; i < form->ListModel->Count(); ++i)
            out.insert(form->ListModel->Row(i).caption.toStdString());
        return out;
    }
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
    EXPECT_EQ(form->SelectedPaths(), (std::vector<std::string>{F("s"), F("a.txt"), F("b.bin")}));

    driver.password = "pw";
    form->SpeedButton8->click();
    EXPECT_EQ(driver.seen, (QStringList{"getpwd", "encodeitems"}));
    EXPECT_EQ(Rows(), (std::set<std::string>{"a.txt", "a(1).txt", "b.bin", "b(1).bin", "s"}));
    EXPECT_TRUE(IsProtectedFile(F("a(1).txt")));
    EXPECT_TRUE(IsProtectedFile(F("s/g(1).txt")));

    // Beside: the plain copies come back under new numbered names.
    Select({"a(1).txt", "b(1).bin"});
    form->MenuItem7->trigger();
    EXPECT_EQ(Rows(), (std::set<std::string>{"a.txt", "a(1).txt", "a(2).txt", "b.bin", "b(1).bin",
                                             "b(2).bin", "s"}));
    EXPECT_EQ(vctest::readFile(F("a(2).txt")), "alpha text");
    EXPECT_TRUE(vctest::readFile(F("b(2).bin")) == Bytes(100000, 90));

    // In place, with the box set: the protected files become their plain selves.
    DelByDecode = true;
    Select({"a(1).txt", "b(1).bin", "s"});
    form->SpeedButton9->click();
    EXPECT_EQ(vctest::readFile(F("a(1).txt")), "alpha text");
    EXPECT_TRUE(vctest::readFile(F("b(1).bin")) == Bytes(100000, 90));
    EXPECT_EQ(vctest::readFile(F("s/g(1).txt")), "inside");
    EXPECT_FALSE(IsProtectedFile(F("b(1).bin")));
    EXPECT_EQ(Rows(), (std::set<std::string>{"a.txt", "a(1).txt", "a(2).txt", "b.bin", "b(1).bin",
                                             "b(2).bin", "s"}));
    EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.messages.join("|").toStdString();
    EXPECT_EQ(driver.seen.size(), 6);
}

TEST_F(BatchWindow, ChangePasswordThenDelete) {
    DelByEncode = true;
    Select({"a.txt", "s"});
    driver.password = "first";
    form->MenuItem6->trigger();
    ASSERT_TRUE(IsProtectedFile(F("a.txt")));

    Select({"a.txt", "s"});
    driver.password = "first";
    driver.newPassword = "second";
    form->SpeedButton12->click();
    EXPECT_TRUE(DecodedWith(F("a.txt"), u"second", scratch->path()) == "alpha text");
    EXPECT_TRUE(DecodedWith(F("s/g.txt"), u"second", scratch->path()) == "inside");
    EXPECT_EQ(Rows(), (std::set<std::string>{"a.txt", "b.bin", "s"}));

    // Delete asks for no password; wiped files leave the list at once.
    QTreeView* tree = form->ShellTreeView1;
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
    form->SpeedButton7->click();
    EXPECT_TRUE(childFolders().isEmpty());
    EXPECT_TRUE(tree->isExpanded(node));
    EXPECT_EQ(driver.seen.last(), "DelItems");
    EXPECT_EQ(Rows(), (std::set<std::string>{"b.bin", "s"}));
    EXPECT_EQ(batchtest::TreeListing(dir.path()), "b.bin");
    EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.messages.join("|").toStdString();
}

}  // namespace
