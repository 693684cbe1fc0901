// The Properties command: the file manager's ShowItemProperties on a private session bus that
// the test starts (a fake file manager in this process answers), the failures that go to the
// status bar, and our own window where no file manager is on the bus.
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QListWidget>
#include <QLocale>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "app/list/FileListModel.h"
#include "app/commands/FileProperties.h"
#include "app/list/FolderTree.h"
#include "app/commands/PropertiesDialog.h"
#include "app/window/Unit1.h"
#include "platform/desktop/FileManagerProperties.h"
#include "platform/file/FileLayer.h"
#include "tests/app/window/SelectRowsSupport.h"
#include "tests/common/TestDir.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Stands in for the desktop's file manager: records every ShowItemProperties call.
class FakeFileManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    struct Call {
        QStringList uris;
        QString startupId;
    };
    // One entry per call, in arrival order. The tests count entries to tell whether the command
    // went to the file manager at all.
    std::vector<Call> calls;
    // Empty means the call succeeds. Any other text makes the fake answer with an AccessDenied
    // error carrying this message.
    QString refuseWith;  // an error message to answer with instead

public slots:
    // Exported through ExportAllSlots. The call is recorded before the reply is chosen, so a
    // refused call still counts. sendErrorReply comes from QDBusContext and only has effect while
    // the slot is handling a call that arrived over D-Bus.
    void ShowItemProperties(const QStringList& uris, const QString& startupId) {
        calls.push_back({uris, startupId});
        if (!refuseWith.isEmpty()) sendErrorReply(QDBusError::AccessDenied, refuseWith);
    }
};

// A session bus of the test's own; with a configuration file when one is given.
class PrivateBus {
public:
    // --nofork keeps the daemon a child of this QProcess so the destructor can kill it.
    // --print-address=1 makes the daemon write its address on standard output. With a config file
    // the bus takes its listen address, service folder and policy from it instead of the stock
    // session setup.
    explicit PrivateBus(const QString& config = {}) {
        daemon_.start("dbus-daemon", {config.isEmpty() ? QString("--session") : "--config-file=" + config,
                                      "--nofork", "--print-address=1"});
        // If the daemon does not start within 10 seconds, address stays empty, and callers assert
        // on that.
        if (!daemon_.waitForStarted(10000)) return;
        QByteArray line;
        QDeadlineTimer deadline(20000);
        // The address can arrive in several reads, so output is collected until a newline. Each
        // wait lasts at most a second and the whole loop at most 20 seconds, so a silent daemon
        // cannot hang the test.
        while (!line.contains('\n') && !deadline.hasExpired()) {
            daemon_.waitForReadyRead(1000);
            line += daemon_.readAllStandardOutput();
        }
        // Trimming drops the newline that ended the loop.
        address = QString::fromUtf8(line).trimmed();
    }
    // Killing and then waiting ensures no daemon outlives the test that started it.
    ~PrivateBus() {
        daemon_.kill();
        daemon_.waitForFinished(10000);
    }
    QString address;

private:
    QProcess daemon_;
};

// SetUp builds two folders with files of 5, 6 and 7 bytes, and a subfolder holding a 3000-byte
// file and a link back up to its parent. It then adds four rows taken from both folders, so the
// list spans two locations.
class PropertiesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mkdir(F("one").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(F("two words").c_str(), 0755), 0);
        vctest::writeFile(F("one/a.txt"), "alpha");
        // The percent sign has to come out as %25 in every URI built from this name.
        vctest::writeFile(F("one/b%1.txt"), "bravo!");
        // A non-ASCII name, given as UTF-8 bytes, so the URIs carry percent-encoded multibyte
        // sequences.
        vctest::writeFile(F("two words/c\xc3\xa9.txt"), "charlie");
        ASSERT_EQ(mkdir(F("two words/sub").c_str(), 0755), 0);
        // The only file in the subfolder, so the folder's counted size is exactly 3000 bytes.
        vctest::writeFile(F("two words/sub/d.bin"), std::string(3000, 'd'));
        // A link back up: counted, never entered.
        ASSERT_EQ(symlink(F("two words").c_str(), F("two words/sub/up").c_str()), 0);
        // Form1 points at this form for the whole test; TearDown clears it before the form is
        // destroyed.
        form = std::make_unique<TForm1>();
        Form1 = form.get();
        // Rows of two folders, as after a search or an insert.
        for (const char* p : {"one/a.txt", "two words/c\xc3\xa9.txt", "one/b%1.txt", "two words/sub"})
            ASSERT_TRUE(form->AddFileToList(Q(F(p)))) << p;
    }
    // ResetFileManagerBus runs first, so nothing set by SetFileManagerBus still refers to the
    // connections closed next.
    void TearDown() override {
        ResetFileManagerBus();
        if (bus) {
            // Both names are the ones StartBus opens. Freeing them lets the next test connect
            // under the same names again.
            QDBusConnection::disconnectFromBus("fake-file-manager");
            QDBusConnection::disconnectFromBus("app-side");
        }
        Form1 = nullptr;
        form.reset();
    }
    std::string F(const std::string& rel) const { return dir.path() + "/" + rel; }
    // Selects rows by full path, then runs the list's change handler as a user's selection would.
    // The button's enabled state, checked before clicks, comes from that handler.
    void Select(const std::vector<std::string>& names) {
        std::vector<std::string> paths;
        for (const std::string& n : names) paths.push_back(F(n));
        vctest::SelectRows(*form, paths);
        form->ListView1Change();
    }
    // The URI of each selected row, in list order.
    QStringList SelectedUrisInListOrder(const std::vector<std::string>& names) const {
        // Rows are the outer loop, so the order follows the list, not the names. For example,
        // picking sub, a.txt and c… against rows added as a.txt, c…, b%1.txt, sub yields a.txt,
        // c…, sub.
        QStringList out;
        for (int r = 0; r < form->ListModel->Count(); ++r)
            for (const std::string& n : names)
                if (form->ListModel->ItemPath(r) == Q(F(n)))
                    out << QString::fromLatin1(QUrl::fromLocalFile(Q(F(n))).toEncoded());
        return out;
    }
    // Starts the bus, puts the fake file manager on it (unless withService is false) and
    // points the properties at it.
    void StartBus(bool withService = true) {
        // Each call starts a fresh daemon; the previous one, if any, is killed when the unique_ptr
        // replaces it.
        bus = std::make_unique<PrivateBus>();
        ASSERT_FALSE(bus->address.isEmpty()) << "dbus-daemon gave no address";
        fake = std::make_unique<FakeFileManager>();
        // The service side connects even when withService is false, so the bus then has a client
        // but nobody owning the file manager's name.
        QDBusConnection service = QDBusConnection::connectToBus(bus->address, "fake-file-manager");
        ASSERT_TRUE(service.isConnected());
        if (withService) {
            ASSERT_TRUE(service.registerObject("/org/freedesktop/FileManager1", fake.get(),
                                               QDBusConnection::ExportAllSlots));
            ASSERT_TRUE(service.registerService("org.freedesktop.FileManager1"));
        }
        // The application side uses its own connection, so every request crosses the private bus
        // to the fake instead of staying inside one connection.
        QDBusConnection app = QDBusConnection::connectToBus(bus->address, "app-side");
        ASSERT_TRUE(app.isConnected());
        SetFileManagerBus(app);
    }
    // Only dialogs parented to the form are found; a dialog with no parent would not be counted.
    std::vector<TPropertiesDialog*> Dialogs() const {
        const QList<TPropertiesDialog*> all = form->findChildren<TPropertiesDialog*>();
        return {all.begin(), all.end()};
    }
    // Sizes are complete only once events have been processed, so the loop pumps the event loop
    // for up to 20 seconds. The dialog is returned even on timeout, so the field checks still run
    // and report.
    TPropertiesDialog* WaitForSizes(TPropertiesDialog* d) {
        QDeadlineTimer deadline(20000);
        while (!d->SizeComplete() && !deadline.hasExpired()) QCoreApplication::processEvents();
        EXPECT_TRUE(d->SizeComplete());
        return d;
    }
    // Panel 1 is where the command's failure messages appear; an empty text means nothing was
    // reported.
    QString Status() const { return form->StatusBar1->PanelText(1); }

    vctest::TestDir dir;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<FakeFileManager> fake;
};

// Missing paths and the empty string are dropped, while the dangling link is kept because the link
// itself exists. The remaining entries keep their input order: sub, a b.txt, dangling. Spaces
// become %20 and the percent sign %25.
TEST(FilesDataObject, UrisOfExistingEntriesInOrder) {
    vctest::TestDir dir;
    const std::string a = dir.file("a b.txt"), gone = dir.file("gone"), link = dir.file("dangling"),
                      sub = dir.file("50% \xc3\xa9");
    vctest::writeFile(a, "x");
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    ASSERT_EQ(symlink(gone.c_str(), link.c_str()), 0);
    // The folder's encoded URI, so each expectation only appends an already-encoded name.
    const QString base = QString::fromLatin1(QUrl::fromLocalFile(Q(dir.path())).toEncoded());
    EXPECT_EQ(GetFilesDataObject({Q(sub), Q(gone), Q(a), Q(link), QString()}),
              (QStringList{base + "/50%25%20%C3%A9", base + "/a%20b.txt", base + "/dangling"}));
    EXPECT_TRUE(GetFilesDataObject({}).isEmpty());
    EXPECT_TRUE(GetFilesDataObject({Q(gone)}).isEmpty());
}

TEST_F(PropertiesTest, SeveralRowsOfTwoFoldersGoToTheFileManagerInListOrder) {
    StartBus();
    // True here because the fake owns the name on the bus that SetFileManagerBus pointed at.
    ASSERT_TRUE(FileManagerAvailable());
    const std::vector<std::string> picked = {"two words/sub", "one/a.txt", "two words/c\xc3\xa9.txt"};
    Select(picked);
    ASSERT_TRUE(form->SpeedButton5->isEnabled());
    form->SpeedButton5->click();
    // All three rows travel in a single call rather than one call per row.
    ASSERT_EQ(fake->calls.size(), 1u);
    EXPECT_EQ(fake->calls[0].uris, SelectedUrisInListOrder(picked));
    EXPECT_EQ(fake->calls[0].uris.size(), 3);
    EXPECT_TRUE(fake->calls[0].uris.first().startsWith("file:///"));
    EXPECT_EQ(fake->calls[0].startupId, "");
    // When the file manager accepts, no own window opens and nothing is reported.
    EXPECT_TRUE(Dialogs().empty());
    EXPECT_EQ(Status(), "");

    // One row goes the same way, from the menu item too.
    Select({"one/b%1.txt"});
    form->MenuItem2->trigger();
    ASSERT_EQ(fake->calls.size(), 2u);
    EXPECT_EQ(fake->calls[1].uris,
              QStringList{QString::fromLatin1(QUrl::fromLocalFile(Q(F("one/b%1.txt"))).toEncoded())});

    // A row whose entry went away is left out.
    ASSERT_EQ(unlink(F("one/a.txt").c_str()), 0);
    // The deleted entry is still a row in the list, but it is left out of the request.
    Select({"one/a.txt", "one/b%1.txt"});
    form->SpeedButton5->click();
    ASSERT_EQ(fake->calls.size(), 3u);
    EXPECT_EQ(fake->calls[2].uris, SelectedUrisInListOrder({"one/b%1.txt"}));
    EXPECT_EQ(Status(), "");
}

// A file manager that refuses leaves the request to our own window, for one row as for
// several.
TEST_F(PropertiesTest, RefusedByTheFileManagerOurOwnWindowShows) {
    StartBus();
    fake->refuseWith = "Not allowed here";
    Select({"one/a.txt", "one/b%1.txt"});
    form->SpeedButton5->click();
    // The refused call was made once, and the own window then takes over with the same two rows.
    EXPECT_EQ(fake->calls.size(), 1u);
    ASSERT_EQ(Dialogs().size(), 1u);
    EXPECT_EQ(WaitForSizes(Dialogs()[0])->FieldText("items"), "2 items (0 folders, 2 files)");
    EXPECT_EQ(Status(), "");
    // Deleting the dialog lets the next Dialogs() count start again from zero.
    delete Dialogs()[0];

    Select({"one/a.txt"});
    form->SpeedButton5->click();
    EXPECT_EQ(fake->calls.size(), 2u);
    ASSERT_EQ(Dialogs().size(), 1u);
    EXPECT_EQ(WaitForSizes(Dialogs()[0])->FieldText("name"), "a.txt");
    EXPECT_EQ(Status(), "");
    delete Dialogs()[0];

    // Every selected entry is gone: nothing to ask for.
    fake->refuseWith.clear();
    ASSERT_EQ(unlink(F("one/a.txt").c_str()), 0);
    ASSERT_EQ(unlink(F("one/b%1.txt").c_str()), 0);
    Select({"one/a.txt", "one/b%1.txt"});
    form->SpeedButton5->click();
    EXPECT_EQ(fake->calls.size(), 2u);
    EXPECT_EQ(Status(), Q(fl::SystemMessage(ENOENT)));
    // The panel is cleared so the next check shows what a single deleted row does: no message and
    // no window.
    form->StatusBar1->SetPanelText(1, "");
    Select({"one/a.txt"});
    form->SpeedButton5->click();
    EXPECT_EQ(Status(), "");
    EXPECT_TRUE(Dialogs().empty());
}

TEST_F(PropertiesTest, AFileManagerTheBusCanStartCountsAndOurWindowStandsInWhenItFails) {
    // The bus knows how to start a file manager; the one it starts exits at once.
    vctest::TestDir busDir;
    ASSERT_EQ(mkdir(busDir.file("services").c_str(), 0755), 0);
    // A service file whose program exits at once, so the bus knows the name but activating it
    // fails.
    vctest::writeFile(busDir.file("services/filemanager.service"),
                      "[D-BUS Service]\nName=org.freedesktop.FileManager1\nExec=/bin/false\n");
    // Listens in a socket under busDir and looks for services only in busDir/services. The policy
    // lets any client send to and own any name.
    vctest::writeFile(busDir.file("bus.conf"),
                      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                      "<busconfig><type>session</type><listen>unix:tmpdir=" + busDir.path() +
                      "</listen><auth>EXTERNAL</auth><servicedir>" + busDir.file("services") +
                      "</servicedir><policy context=\"default\">"
                      "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                      "<allow own=\"*\"/></policy></busconfig>\n");
    bus = std::make_unique<PrivateBus>(Q(busDir.file("bus.conf")));
    ASSERT_FALSE(bus->address.isEmpty()) << "dbus-daemon gave no address";
    QDBusConnection app = QDBusConnection::connectToBus(bus->address, "app-side");
    ASSERT_TRUE(app.isConnected());
    SetFileManagerBus(app);
    // The name counts as available because the bus can start it, even though nobody owns it yet.
    EXPECT_TRUE(FileManagerAvailable());

    for (const std::vector<std::string>& rows :
         {std::vector<std::string>{"one/a.txt", "one/b%1.txt"}, std::vector<std::string>{"one/a.txt"}}) {
        // Run for two rows and for one row, so both the several-rows path and the one-row path
        // fall back to the own window.
        SCOPED_TRACE(rows.size());
        Select(rows);
        form->SpeedButton5->click();
        ASSERT_EQ(Dialogs().size(), 1u);
        EXPECT_EQ(Status(), "");
        delete Dialogs()[0];
    }
}

TEST_F(PropertiesTest, WithoutAFileManagerOurOwnWindowShows) {
    // No session bus at all (the test program runs without one), then a bus without the
    // file manager's name.
    for (bool busUp : {false, true}) {
        SCOPED_TRACE(busUp ? "bus without the service" : "no bus");
        // In the first pass no SetFileManagerBus was called, so the lookup goes to the default
        // session bus, which the test program runs without.
        if (busUp) StartBus(false);
        EXPECT_FALSE(FileManagerAvailable());
        Select({"one/a.txt", "two words/sub", "one/b%1.txt"});
        form->SpeedButton5->click();
        std::vector<TPropertiesDialog*> dialogs = Dialogs();
        ASSERT_EQ(dialogs.size(), 1u);
        TPropertiesDialog* d = WaitForSizes(dialogs[0]);
        EXPECT_TRUE(d->isVisible());
        // The window is shown non-modal, so the main window stays usable while it is open.
        EXPECT_FALSE(d->isModal());
        EXPECT_EQ(d->FieldText("items"), "3 items (1 folder, 2 files)");
        EXPECT_EQ(d->FieldText("location"), "Several folders");
        // 5 + 6 bytes of the files, 3000 in the folder; the link inside is not followed.
        EXPECT_TRUE(d->FieldText("size").endsWith("(" + QLocale().toString(3011) + " bytes)")) << d->FieldText("size").toStdString();
        auto* list = d->findChild<QListWidget*>("paths");
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->count(), 3);
        QStringList shown, expected;
        for (int i = 0; i < list->count(); ++i) shown << list->item(i)->text();
        for (const QString& uri : SelectedUrisInListOrder({"one/a.txt", "two words/sub", "one/b%1.txt"}))
            expected << QUrl::fromEncoded(uri.toLatin1()).toLocalFile();
        EXPECT_EQ(shown, expected);
        EXPECT_EQ(Status(), "");
        delete d;
    }
}

TEST_F(PropertiesTest, OwnWindowForOneEntry) {
    Select({"one/b%1.txt"});
    form->SpeedButton5->click();
    ASSERT_EQ(Dialogs().size(), 1u);
    TPropertiesDialog* d = WaitForSizes(Dialogs()[0]);
    // The name is shown as it is; the %1 in it is not replaced by anything.
    EXPECT_EQ(d->FieldText("name"), "b%1.txt");
    EXPECT_EQ(d->FieldText("location"), Q(F("one")));
    EXPECT_EQ(d->FieldText("size"), "6 bytes");
    EXPECT_TRUE(d->FieldText("type").contains("text/plain")) << d->FieldText("type").toStdString();
    EXPECT_TRUE(d->FieldText("permissions").startsWith("rw")) << d->FieldText("permissions").toStdString();
    EXPECT_FALSE(d->FieldText("modified").isEmpty());
    EXPECT_FALSE(d->FieldText("owner").isEmpty());
    // Contents stays empty for a plain file; only folders fill it.
    EXPECT_EQ(d->FieldText("contents"), "");
    delete d;

    Select({"two words/sub"});
    form->SpeedButton5->click();
    ASSERT_EQ(Dialogs().size(), 1u);
    d = WaitForSizes(Dialogs()[0]);
    EXPECT_EQ(d->FieldText("name"), "sub");
    EXPECT_EQ(d->FieldText("type"), "Folder");
    // The data file and the link count as the folder's two items.
    EXPECT_EQ(d->FieldText("contents"), "2 items");
    EXPECT_TRUE(d->FieldText("size").endsWith("(" + QLocale().toString(3000) + " bytes)")) << d->FieldText("size").toStdString();
    delete d;

    // Nothing selected: nothing happens.
    form->ListView1->clearSelection();
    // The click handler is called directly with no selection, and opens no window.
    form->MenuItem2Click();
    EXPECT_TRUE(Dialogs().empty());
}

}  // namespace

#include "test_properties.moc"
