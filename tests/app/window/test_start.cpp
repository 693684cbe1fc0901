// The program start: unusable arguments close the program at once without a window and
// without touching the settings; the first argument alone counts and is made absolute; the
// settings are written at close only after a complete start that read the file or found
// none; an exception that ends the start shows in status panel 1.
#include "app/config/AppGlobals.h"
#include "app/config/LangTable.h"
#include "app/config/SpecialFolders.h"
#include "app/config/WindowPlacement.h"
#include "app/window/Unit1.h"
#include "app/window/Wait.h"
#include "engine/Hooks.h"
#include "engine/ProtectedFile.h"
#include "platform/file/FileLayer.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/common/ProgramEnvironment.h"
#include "tests/common/TestDir.h"

namespace {

// A file that passes the protected-file test: signature and header block.
void WriteProtectedFile(const std::string& path) {
    uint8_t header[ProtectedHeaderLength];
    BuildProtectedHeader(header, 1700000000u);
    vctest::writeFile(path, std::string(reinterpret_cast<const char*>(header), sizeof header) +
                                "enciphered bytes");
}

const std::string kSettingsBefore = "Top=1\r\nLeft=2\r\nLastdir1=/keep/me\r\n";

// Runs the program in a home folder of its own; returns its exit code (-1 when it did not
// end by itself). With terminate, the program gets SIGTERM once ready(), polled while it
// runs, holds.
int RunProgram(const vctest::TestDir& home, const QStringList& args,
               const std::function<bool()>& ready = {}) {
    const QString h = QString::fromStdString(home.path());
    QProcess p;
    p.setProcessEnvironment(vctest::ProgramEnvironment(home.path()));
    p.setWorkingDirectory(h);
    p.start(QStringLiteral(VC_BUILD_DIR "/Veltrocase"), args);
    if (!p.waitForStarted(30000)) return -2;
    if (ready) {
        for (int i = 0; i < 600 && !ready() && p.state() == QProcess::Running; ++i)
            p.waitForFinished(100);
        p.terminate();
    }
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -3;
}

// A run that recorded temp in the journal of folder, wrote plain bytes to it and ended
// without settling its entry (as a crash does).
void LeaveEndedRun(const std::string& folder, const std::string& temp) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        uint64_t id = 0;
        if (fl::JournalRecord(folder, fl::JournalKind::WipeFile, {temp}, id) != 0) _exit(1);
        vctest::writeFile(temp, "plain text");
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace

TEST(StartProgram, UnusableArgumentClosesAtOnceAndKeepsTheSettings) {
    struct Case {
        const char* name;
        std::vector<std::string> args;  // relative to the home folder
    };
    const Case cases[] = {
        {"a folder", {"Documents"}},
        {"a missing file", {"nothing-here.txt"}},
        {"a file without the signature", {"plain.txt"}},
        {"a short file that starts like a protected one", {"short.bin"}},
        {"a bad first argument, a protected second one", {"plain.txt", "good.vc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vctest::TestDir home;
        for (const char* sub : {"/Documents", "/Desktop", "/tmp", "/.cache", "/runtime"})
            mkdir((home.path() + sub).c_str(), 0700);
        vctest::writeFile(home.file("Documents/Veltrocase.ini"), kSettingsBefore);
        vctest::writeFile(home.file("plain.txt"), std::string(400, 'a'));
        vctest::writeFile(home.file("short.bin"), std::string(FileSignature, 90) + "tail");
        WriteProtectedFile(home.file("good.vc"));
        QStringList args;
        for (const std::string& a : c.args) args << QString::fromStdString(a);
        EXPECT_EQ(RunProgram(home, args), 0);
        EXPECT_EQ(vctest::readFile(home.file("Documents/Veltrocase.ini")), kSettingsBefore);
    }
}

TEST(StartProgram, ExplorerStartReadsTheSettingsAndWritesThemWhenTerminated) {
    vctest::TestDir home;
    for (const char* sub : {"/Documents", "/Desktop", "/tmp", "/.cache", "/runtime"})
        mkdir((home.path() + sub).c_str(), 0700);
    vctest::writeFile(home.file("Documents/Veltrocase.ini"),
                      "Top=10\r\nLeft=20\r\nWidth=700\r\nHeight=500\r\nsplpos=222\r\n"
                      "delbyencode=TRUE\r\nSortcolum=2\r\nSortindicator=2\r\nCol0=333\r\n");
    const std::string work = home.file(".local/state/veltrocase");
    EXPECT_EQ(RunProgram(home, {}, [&] { return vctest::exists(work); }), 0);
    const std::string written = vctest::readFile(home.file("Documents/Veltrocase.ini"));
    for (const char* line : {"Width=700\r\n", "Height=500\r\n", "splpos=222\r\n",
                             "delbyencode=-1\r\n", "Sortcolum=2\r\n", "Sortindicator=2\r\n",
                             "Col0=333\r\n", "Col1=300\r\n"})
        EXPECT_NE(written.find(line), std::string::npos) << line << " in\n" << written;
}

namespace {

class StartTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = QDir::homePath().toStdString();
        settings_ = home_ + "/Documents/Veltrocase.ini";
        std::filesystem::remove_all(settings_);
        LastDir.clear();
        CommandLineFile.clear();
        ContentTypes.clear();
        form_ = std::make_unique<TForm1>();
        Form1 = form_.get();
    }
    void TearDown() override {
        form_.reset();
        Form1 = nullptr;
        std::filesystem::remove_all(settings_);
        CommandLineFile.clear();
        LangTable.clear();
    }
    // The start, without letting the deferred start run.
    bool Start(const QStringList& args) {
        form_->CommandLine = args;
        const bool ok = form_->RunFormCreate();
        form_->Timer1->stop();
        return ok;
    }

    std::string home_;
    std::string settings_;
    std::unique_ptr<TForm1> form_;
};

}  // namespace

TEST_F(StartTest, ExplorerStartReadsNoArgumentAndSetsUpTheState) {
    ASSERT_TRUE(Start({}));
    EXPECT_TRUE(form_->StartCompleted());
    EXPECT_TRUE(CommandLineFile.empty());
    EXPECT_EQ(form_->windowTitle(), "Veltrocase - V. " + QString::fromStdString(AppVersion));
    EXPECT_EQ(QString::fromStdString(AppVersion).count('.'), 3);
    EXPECT_EQ(AppTitle, form_->windowTitle());
    // No display name, which Qt would append to the title of every window.
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QGuiApplication::applicationName());
    EXPECT_EQ(DocumentsFolder, home_ + "/Documents/");
    EXPECT_EQ(DesktopFolder, home_ + "/Desktop/");
    EXPECT_FALSE(WorkFolder.empty());
    EXPECT_EQ(BaseImageCount, 38);
    EXPECT_TRUE(ContentTypes.contains(".txt=text/plain"));
    EXPECT_EQ(LangTable.size(), BuiltInLangCount);
    ASSERT_TRUE(Wait1);
    EXPECT_EQ(Wait1->Label1->text(), "Initializing, please wait");
    // The wait box sits in the middle of the main window, wholly on the screen.
    EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(Wait1->frameGeometry()));
    EXPECT_LE((Wait1->frameGeometry().center() - form_->frameGeometry().center()).manhattanLength(), 2);
    EXPECT_TRUE(EngineHooks().StatusText && EngineHooks().ProcessMessages &&
                EngineHooks().SetTaskbarProgress);
    EXPECT_EQ(EngineHooks().StatusText(29), "Encoding");
    // Without a settings file the layout's bounds are brought onto the screen.
    EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(
        form_->geometry()));
}

TEST_F(StartTest, SettingsWithoutPlacementStillBringTheWindowOntoTheScreen) {
    vctest::writeFile(settings_, "Lastdir1=/tmp\r\ndelbyencode=-1\r\n");
    ASSERT_TRUE(Start({}));
    EXPECT_TRUE(DelByEncode);
    EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(
        form_->geometry()));
    DelByEncode = false;
}

// Before the window is shown its frame is not known (the offscreen platform never gives one):
// a stored placement that lies on the screen's free area opens as stored; one from a larger
// screen, or from a screen that is gone, gives way to the layout's bounds brought onto the
// screen, as in a start without settings. The file keeps its values until the close writes the
// window's own.
TEST_F(StartTest, StoredPlacementOnTheScreenOpensAsStoredOthersAtTheLayoutsPlace) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_GT(area.width(), 400);
    ASSERT_GT(area.height(), 300);
    const int l = area.left(), t = area.top(), r = area.right() + 1, b = area.bottom() + 1;
    const QRect layout = FittedWithin(QRect(381, 340, 1301, 714), area);
    struct Case {
        const char* name;
        QRect stored;
        QRect expected;
    };
    const Case cases[] = {
        {"from a larger screen", {l + 40, t + 30, area.width() + 256, area.height() + 120},
         layout},
        {"lies on the screen", {l + 20, t + 10, 300, 200}, {l + 20, t + 10, 300, 200}},
        {"fills the screen", area, area},
        {"past the right edge", {r - 100, t + 10, 300, 200}, layout},
        {"past the lower edge, wider", {l + 5, b - 50, area.width() + 1, 200}, layout},
        {"on a screen that is gone", {l - 3000, t + 10, 300, 200}, layout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stored = "Top=" + std::to_string(c.stored.y()) +
                                   "\r\nLeft=" + std::to_string(c.stored.x()) +
                                   "\r\nWidth=" + std::to_string(c.stored.width()) +
                                   "\r\nHeight=" + std::to_string(c.stored.height()) + "\r\n";
        vctest::writeFile(settings_, stored);
        form_ = std::make_unique<TForm1>();
        Form1 = form_.get();
        ASSERT_TRUE(Start({}));
        EXPECT_EQ(form_->geometry(), c.expected);
        EXPECT_EQ(vctest::readFile(settings_), stored);
    }
}

TEST_F(StartTest, OnlyTheFirstArgumentCountsAndIsMadeAbsolute) {
    vctest::TestDir dir;
    mkdir(dir.file("sub").c_str(), 0700);
    WriteProtectedFile(dir.file("sub/report file.docx.vc"));
    const std::string cwd = std::filesystem::current_path().string();
    std::filesystem::current_path(dir.path());
    const bool ok = Start({"sub/../sub/report file.docx.vc", "missing-second"});
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(ok);
    EXPECT_EQ(CommandLineFile, dir.file("sub/report file.docx.vc"));
    // In-place mode: the file's name is the caption; no settings are read or written.
    EXPECT_EQ(form_->windowTitle(), "report file.docx.vc");
    EXPECT_EQ(AppTitle, "report file.docx.vc");
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QGuiApplication::applicationName());
    EXPECT_TRUE(ContentTypes.isEmpty());
    EXPECT_FALSE(form_->SettingsWritable());
    form_->close();
    EXPECT_FALSE(vctest::exists(settings_));
}

TEST_F(StartTest, UnusableArgumentEndsTheStartEarly) {
    vctest::TestDir dir;
    EXPECT_FALSE(Start({QString::fromStdString(dir.path())}));
    EXPECT_TRUE(form_->ClosingAtStart());
    EXPECT_FALSE(form_->StartCompleted());
    EXPECT_FALSE(form_->isVisible());
    EXPECT_FALSE(Wait1);
    EXPECT_TRUE(LangTable.isEmpty());
    form_->close();
    EXPECT_FALSE(vctest::exists(settings_));
}

TEST_F(StartTest, SettingsWrittenAtCloseOnlyAfterACompleteStart) {
    // No file: the layout's values are written at close.
    ASSERT_TRUE(Start({}));
    form_->close();
    EXPECT_EQ(vctest::readFile(settings_).substr(0, 4), "Top=");

    // A file that cannot be read is not written over.
    std::filesystem::remove_all(settings_);
    mkdir(settings_.c_str(), 0700);
    form_ = std::make_unique<TForm1>();
    Form1 = form_.get();
    ASSERT_TRUE(Start({}));
    EXPECT_FALSE(form_->SettingsWritable());
    form_->close();
    EXPECT_TRUE(std::filesystem::is_directory(settings_));
}

// Qt's own texts (message-box buttons, key names) come in the language the table was chosen
// for, and go back to English for a language without a translation.
TEST_F(StartTest, QtsOwnTextsFollowTheChosenLanguage) {
    struct Case {
        const char* locale;
        const char* yes;
        const char* copyKeys;
    };
    const char* old = getenv("LC_ALL");
    const std::string saved = old ? old : "";
    for (const Case& c : std::vector<Case>{{"de_DE.UTF-8", "&Ja", "Strg+C"},
                                           {"ru_RU.UTF-8", "&Да", "Ctrl+C"},
                                           {"fr_FR.UTF-8", "&Yes", "Ctrl+C"}}) {
        SCOPED_TRACE(c.locale);
        setenv("LC_ALL", c.locale, 1);
        form_ = std::make_unique<TForm1>();
        Form1 = form_.get();
        ASSERT_TRUE(Start({}));
        QCoreApplication::processEvents();
        QMessageBox box(QMessageBox::Question, "t", "q", QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(box.button(QMessageBox::Yes)->text(), QString::fromUtf8(c.yes));
        EXPECT_EQ(form_->MenuItem3->text().section('\t', 1), c.copyKeys);
        form_->close();
    }
    if (old) setenv("LC_ALL", saved.c_str(), 1);
    else unsetenv("LC_ALL");
}

// A file named like a journal in the work folder that this user did not write as one (here
// one that others may read) is never replayed; the start names it in status panel 1.
TEST_F(StartTest, ForeignJournalIsNamedInStatusPanel1) {
    const std::string work = UserStateFolder() + "veltrocase";
    QDir().mkpath(QString::fromStdString(work));
    ASSERT_EQ(chmod(work.c_str(), 0700), 0);
    const std::string foreign = work + "/journal-planted";
    vctest::writeFile(foreign, fl::JournalRecordLine(1, fl::JournalKind::WipeFile, {settings_}));
    ASSERT_EQ(chmod(foreign.c_str(), 0644), 0);
    vctest::writeFile(settings_, kSettingsBefore);
    ASSERT_TRUE(Start({}));
    const std::string panel = form_->StatusBar1->PanelText(1).toStdString();
    std::filesystem::remove(foreign);
    EXPECT_EQ(panel, "Left alone, as they are not journal files of this user: " + foreign);
    EXPECT_EQ(vctest::readFile(settings_), kSettingsBefore) << "the entry it holds is not replayed";
}

TEST_F(StartTest, ExceptionThatEndsTheStartGoesToStatusPanel1) {
    // No usable work folder: the state folder cannot be made (a file stands in its way),
    // cache a file, Documents/temp a file. The temporary folder is usable, and never taken.
    vctest::TestDir dir;
    vctest::writeFile(dir.file("cache"), "x");
    vctest::writeFile(home_ + "/Documents/temp", "x");
    const std::string oldState = getenv("XDG_STATE_HOME") ? getenv("XDG_STATE_HOME") : "";
    const std::string oldCache = getenv("XDG_CACHE_HOME") ? getenv("XDG_CACHE_HOME") : "";
    setenv("XDG_STATE_HOME", dir.file("cache/state").c_str(), 1);
    setenv("XDG_CACHE_HOME", dir.file("cache").c_str(), 1);
    vctest::writeFile(settings_, kSettingsBefore);

    const bool ok = Start({});
    setenv("XDG_STATE_HOME", oldState.c_str(), 1);
    setenv("XDG_CACHE_HOME", oldCache.c_str(), 1);
    std::filesystem::remove(home_ + "/Documents/temp");

    EXPECT_TRUE(ok);  // the window still opens
    EXPECT_FALSE(form_->StartCompleted());
    EXPECT_FALSE(form_->Timer1->isActive());
    EXPECT_TRUE(form_->StatusBar1->PanelText(1).startsWith("Cannot create the work folder"))
        << form_->StatusBar1->PanelText(1).toStdString();
    form_->close();
    EXPECT_EQ(vctest::readFile(settings_), kSettingsBefore);
}

TEST_F(StartTest, DeferredStartShowsTheLastFolderOrHome) {
    vctest::TestDir dir;
    struct Case {
        const char* name;
        QString lastDir;
        QString shown;
    };
    const Case cases[] = {
        {"no last folder", QString(), QDir::homePath()},
        {"last folder gone", QString::fromStdString(dir.file("gone")), QDir::homePath()},
        {"last folder there", QString::fromStdString(dir.path()),
         QString::fromStdString(dir.path())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form_ = std::make_unique<TForm1>();
        Form1 = form_.get();
        ASSERT_TRUE(Start({}));
        QStringList selected;
        form_->SetTreePath = [&](const QString& folder) { selected << folder; };
        LastDir = c.lastDir;
        CancelFlag = 1;
        form_->Timer1Timer();
        EXPECT_EQ(CancelFlag, 0);
        EXPECT_EQ(selected, QStringList{c.shown});
        EXPECT_EQ(FolderHistory, QStringList{c.shown});
        EXPECT_EQ(HistoryIndex, 0);
        EXPECT_TRUE(HistoryNavigating);
        EXPECT_FALSE(form_->Timer1->isActive());
    }
}

TEST_F(StartTest, DeferredStartInPlaceRunsTheCycleThenCloses) {
    vctest::TestDir dir;
    WriteProtectedFile(dir.file("a.vc"));
    ASSERT_TRUE(Start({QString::fromStdString(dir.file("a.vc"))}));
    int cycles = 0;
    form_->RunOpenInPlace = [&] { ++cycles; };
    bool closed = false;
    QObject::connect(form_.get(), &TForm1::Closed, [&] { closed = true; });
    form_->show();
    form_->Timer1Timer();
    QCoreApplication::processEvents();
    EXPECT_EQ(cycles, 1);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(FolderHistory.isEmpty());
}

TEST_F(StartTest, ClosingStopsWorkButKeepsTheSharedLists) {
    ASSERT_TRUE(Start({}));
    int aborts = 0;
    form_->AbortSearch = [&] { ++aborts; };
    IconCache << ".txt=38";
    FolderHistory << "/x";
    CancelFlag = 0;
    StopListing = false;
    form_->close();
    EXPECT_EQ(aborts, 1);
    EXPECT_EQ(CancelFlag, 1);
    EXPECT_TRUE(StopListing);
    EXPECT_EQ(IconCache, QStringList{".txt=38"});
    EXPECT_EQ(FolderHistory, QStringList{"/x"});
    CancelFlag = 0;
    StopListing = false;
}

// Every start, in either mode, first replays what an ended run left in the work folder: its
// plain temporary is wiped; nothing outside the journal is touched.
TEST(StartProgram, EveryStartSettlesTheJournalOfAnEndedRun) {
    for (bool explorer : {false, true}) {
        SCOPED_TRACE(explorer ? "explorer mode" : "with an argument");
        vctest::TestDir home;
        for (const char* sub : {"/Documents", "/Desktop", "/tmp", "/.cache", "/runtime"})
            mkdir((home.path() + sub).c_str(), 0700);
        const std::string work = home.file(".local/state/veltrocase");
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(work)));
        ASSERT_EQ(chmod(work.c_str(), 0700), 0);
        const std::string temp = work + "/plain-left-by-a-crash";
        vctest::writeFile(work + "/not-ours", "stays");
        ASSERT_NO_FATAL_FAILURE(LeaveEndedRun(work, temp));
        ASSERT_TRUE(vctest::exists(temp));
        if (explorer)
            RunProgram(home, {}, [&] { return !vctest::exists(temp); });
        else
            EXPECT_EQ(RunProgram(home, {"nothing-here.txt"}), 0);
        EXPECT_EQ(vctest::listing(work), "not-ours");
    }
}

// Earlier versions kept the work folder in the temporary folder, which the system empties at
// boot. A journal left there is replayed once by the next start, which then wipes and removes
// the folder and works in the persistent state folder; a folder there that is not this user's
// private one is neither replayed nor touched.
TEST(StartProgram, AJournalInTheEarlierWorkFolderIsReplayedOnce) {
    for (bool privateFolder : {true, false}) {
        SCOPED_TRACE(privateFolder ? "the user's private folder" : "a folder open to others");
        vctest::TestDir home;
        for (const char* sub : {"/Documents", "/Desktop", "/tmp", "/.cache", "/runtime"})
            mkdir((home.path() + sub).c_str(), 0700);
        const std::string earlier = home.file("tmp/veltrocase-" + std::to_string(geteuid()));
        ASSERT_EQ(mkdir(earlier.c_str(), 0700), 0);
        // A work file of an in-place run, recorded in the earlier folder's journal.
        const std::string temp = earlier + "/report.txt";
        ASSERT_NO_FATAL_FAILURE(LeaveEndedRun(earlier, temp));
        if (!privateFolder) {
            ASSERT_EQ(chmod(earlier.c_str(), 0755), 0);
        }
        // Another journal there names a file outside the folder, a shape the program never
        // writes for a temporary: it is dropped and the file is not touched.
        const std::string outside = home.file("Documents/.report.txt.1f2e.part");
        ASSERT_NO_FATAL_FAILURE(LeaveEndedRun(earlier, outside));
        const std::string journal = vctest::listing(earlier);

        EXPECT_EQ(RunProgram(home, {"nothing-here.txt"}), 0);
        EXPECT_TRUE(vctest::exists(home.file(".local/state/veltrocase")));
        if (privateFolder) {
            EXPECT_FALSE(vctest::exists(temp)) << "the recorded temporary is wiped";
            EXPECT_FALSE(vctest::exists(earlier)) << "the earlier folder is gone, so it is replayed once only";
            EXPECT_EQ(RunProgram(home, {"nothing-here.txt"}), 0);
        } else {
            EXPECT_EQ(vctest::readFile(temp), "plain text");
            EXPECT_EQ(vctest::listing(earlier), journal);
        }
        EXPECT_EQ(vctest::readFile(outside), "plain text");
        EXPECT_EQ(vctest::listing(home.file("tmp")), privateFolder ? "" : "veltrocase-" + std::to_string(geteuid()));
    }
}
