// Where the open-in-place copy goes: $XDG_RUNTIME_DIR/veltrocase only when the runtime folder
// and that folder are this user's own and closed to others, else the work folder; when
// neither can be used the cycle says so and leaves nothing. The cycle's start also clears the
// lock files that killed cycles left behind; a copy that cannot stay in memory is announced.
#include <gtest/gtest.h>

#include <QLabel>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "app/config/LangTable.h"
#include "app/inplace/OpenInPlace.h"
#include "engine/Encode.h"
#include "engine/Hooks.h"
#include "engine/InPlaceCopy.h"
#include "engine/Keys.h"
#include "platform/desktop/FileOpenLock.h"
#include "platform/file/FileLayer.h"
#include "tests/app/inplace/test_inplace_driver.h"
#include "tests/app/inplace/test_inplace_support.h"
#include "tests/common/PasswordKeys.h"

using namespace vctest;

namespace {

class InPlaceBase : public ::testing::Test {
protected:
    XdgSandbox xdg;
    TestDir dir;
    std::string runtime, work;

    void SetUp() override {
        runtime = xdg.runtimeDir();
        work = dir.file("work");
        ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
        WorkFolder = work;
    }
    void TearDown() override {
        WorkFolder.clear();
        CancelFlag = 0;
    }

    // A protected file of its own folder.
    std::string ProtectedFile() {
        const std::string file = dir.file("note.txt");
        writeFile(file, "plain words\n");
        UsePassword(u"pw");
        std::string result;
        CancelFlag = 0;
        EXPECT_EQ(EncodeFile(result, file, nullptr, nullptr, nullptr, nullptr, nullptr, true), 0);
        return file;
    }

    // Runs a cycle whose password dialog is cancelled; keeps the messages it showed.
    InPlaceOutcome RunCancelled(const std::string& file) {
        OpenInPlaceCycle cycle(nullptr, nullptr, nullptr);
        CycleDriver driver({{"cancel", PasswordShown, [] { CancelPassword(); }}});
        const InPlaceOutcome outcome = cycle.Run(file);
        messages = driver.Messages();
        return outcome;
    }
    std::vector<std::string> messages;
};

}  // namespace

TEST_F(InPlaceBase, RuntimeFolderIsUsedOnlyWhenPrivateAndOurs) {
    struct Case {
        const char* name;
        std::function<void(const std::string& runtime, const std::string& root)> prepare;
        bool runtimeUsed;
    };
    const std::string mine = dir.file("mine");
    const Case cases[] = {
        {"our own 0700 folder", [](const std::string&, const std::string&) {}, true},
        {"our folder open to everyone",
         [](const std::string& r, const std::string&) { chmod(r.c_str(), 0777); }, false},
        {"another user's world-writable folder",
         [](const std::string& r, const std::string&) {
             EXPECT_EQ(chown(r.c_str(), 12345, 12345), 0);
             chmod(r.c_str(), 01777);
         },
         false},
        {"another user's 0700 folder (after su)",
         [](const std::string& r, const std::string&) { EXPECT_EQ(chown(r.c_str(), 12345, 12345), 0); }, false},
        {"a link to a private folder of ours",
         [](const std::string& r, const std::string& root) {
             rmdir(r.c_str());
             mkdir((root + "/real-runtime").c_str(), 0700);
             EXPECT_EQ(symlink((root + "/real-runtime").c_str(), r.c_str()), 0);
         },
         false},
        {"veltrocase in it made by someone else",
         [](const std::string& r, const std::string&) {
             mkdir((r + "/veltrocase").c_str(), 0700);
             EXPECT_EQ(chown((r + "/veltrocase").c_str(), 12345, 12345), 0);
         },
         false},
        {"veltrocase in it open to others",
         [](const std::string& r, const std::string&) {
             mkdir((r + "/veltrocase").c_str(), 0700);
             chmod((r + "/veltrocase").c_str(), 0755);
         },
         false},
        {"veltrocase in it is a link to a folder of ours",
         [mine](const std::string& r, const std::string&) {
             mkdir(mine.c_str(), 0700);
             EXPECT_EQ(symlink(mine.c_str(), (r + "/veltrocase").c_str()), 0);
         },
         false},
        {"not set", [](const std::string&, const std::string&) { unsetenv("XDG_RUNTIME_DIR"); }, false},
        {"a relative path",
         [](const std::string&, const std::string&) { setenv("XDG_RUNTIME_DIR", "runtime", 1); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDir root;
        const std::string r = root.file("runtime");
        ASSERT_EQ(mkdir(r.c_str(), 0700), 0);
        setenv("XDG_RUNTIME_DIR", r.c_str(), 1);
        c.prepare(r, root.path());
        EXPECT_EQ(InPlaceCopyBase(), c.runtimeUsed ? r + "/veltrocase" : work);
        EXPECT_FALSE(exists(root.file("real-runtime/veltrocase"))) << "nothing is made through a link";
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        rmdir(mine.c_str());
    }
}

// No folder can hold the copy (the runtime folder refused, the work folder open to others):
// the cycle says why before it asks for a password, and nothing is made anywhere.
TEST_F(InPlaceBase, NoPrivateFolderIsSaid) {
    const std::string file = ProtectedFile();
    const std::string before = readFile(file);
    chmod(runtime.c_str(), 0777);
    chmod(work.c_str(), 0755);
    EXPECT_EQ(RunCancelled(file), InPlaceOutcome::NoPrivateFolder);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("No private folder can hold the unencrypted copy of \"" + file + "\":\n", 0), 0u)
        << messages[0];
    EXPECT_NE(messages[0].find(runtime + ": "), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find(work + ": "), std::string::npos) << messages[0];
    EXPECT_EQ(listing(runtime), "");
    EXPECT_EQ(listing(work), "");
    EXPECT_EQ(listing(dir.path()), "note.txt work");
    EXPECT_TRUE(readFile(file) == before);
}

// A cycle starts by removing the lock files of killed cycles; a held one stays.
TEST_F(InPlaceBase, CycleStartRemovesStaleLockFiles) {
    const std::string file = ProtectedFile();
    const std::string base = InPlaceCopyBase();
    ASSERT_EQ(base, runtime + "/veltrocase");
    writeFile(dir.file("held.txt"), "h");
    FileOpenLock held;
    ASSERT_EQ(held.Acquire(dir.file("held.txt"), base), 0);
    const std::string heldName = listing(base);
    writeFile(base + "/open-1-2.lock", "");  // left by a killed cycle
    EXPECT_EQ(RunCancelled(file), InPlaceOutcome::PasswordCancelled);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(listing(base), heldName);
}

// A decoding that fails (here the copy cannot be made: the disk is full) is said, and leaves
// nothing behind.
TEST_F(InPlaceBase, FailedDecodingIsSaid) {
    const std::string file = ProtectedFile();
    const std::string before = readFile(file);
    OpenInPlaceCycle cycle(nullptr, nullptr, nullptr);
    CycleDriver driver({{"password", PasswordShown, [] {
                             fl::InjectFault(fl::Op::Create, 1, ENOSPC);
                             EnterPassword("pw");
                         }}});
    EXPECT_EQ(cycle.Run(file), InPlaceOutcome::DecodeFailed);
    fl::ClearFaults();
    ASSERT_EQ(driver.Messages().size(), 1u);
    EXPECT_EQ(driver.Messages()[0], "\"" + file + "\" could not be decrypted (" + fl::SystemMessage(ENOSPC) + ").");
    EXPECT_EQ(listing(runtime + "/veltrocase"), "");
    EXPECT_EQ(listing(dir.path()), "note.txt work");
    EXPECT_TRUE(readFile(file) == before);
}

// A protected file that the engine refuses to open in place (it has a second name) is named
// once, in the program's own words, and nothing is made.
TEST_F(InPlaceBase, RefusedFileIsSaidOnceInItsOwnWords) {
    const std::string file = ProtectedFile();
    const std::string before = readFile(file);
    const std::string other = dir.file("second-name");
    ASSERT_EQ(link(file.c_str(), other.c_str()), 0);
    OpenInPlaceCycle cycle(nullptr, nullptr, nullptr);
    CycleDriver driver({{"password", PasswordShown, [] { EnterPassword("pw"); }}});
    EXPECT_EQ(cycle.Run(file), InPlaceOutcome::DecodeFailed);
    ASSERT_EQ(driver.Messages().size(), 1u);
    EXPECT_EQ(driver.Messages()[0], "\"" + file + "\" " + LangTextUtf8(125));
    EXPECT_EQ(listing(runtime + "/veltrocase"), "");
    EXPECT_TRUE(readFile(file) == before);
    unlink(other.c_str());
}

// Where the copy cannot be kept on memory-backed storage, the password question says so, with
// where the copy will be and why, in the language of the table; in memory it says nothing.
TEST_F(InPlaceBase, CopyOnTheDiskIsSaidInThePasswordQuestion) {
    if (!exists("/dev/shm")) GTEST_SKIP() << "no memory-backed folder to compare with";
    const std::string file = ProtectedFile();
    TestDir memory("/dev/shm");
    const std::string inMemory = memory.file("runtime");
    ASSERT_EQ(mkdir(inMemory.c_str(), 0700), 0);
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string base;    // where the copy goes
        int cause;           // 0: nothing said; 1 not set, 2 refused, 3 not in memory
    };
    const Case cases[] = {
        {"a private runtime folder in memory", [&] { setenv("XDG_RUNTIME_DIR", inMemory.c_str(), 1); },
         inMemory + "/veltrocase", 0},
        {"no runtime folder", [] { unsetenv("XDG_RUNTIME_DIR"); }, work, 1},
        {"a runtime folder open to everyone", [&] { chmod(runtime.c_str(), 0777); }, work, 2},
        {"a private runtime folder on the disk", [] {}, runtime + "/veltrocase", 3},
    };
    struct Language {
        const char* file;  // empty: the built-in table
        const char* head;  // with the file's name, then the folder
        const char* causes[3];
    };
    const Language languages[] = {
        {"",
         "The unencrypted copy of \"note.txt\" cannot be kept in memory: it will be written to the disk, in %1, "
         "where wiping it afterwards may not remove every trace of it.",
         {"XDG_RUNTIME_DIR is not set to an absolute path.", "The runtime folder \"%1\" is not a private folder of yours (%2).",
          "The runtime folder \"%1\" is not kept in memory."}},
        {"1031",
         "Die unverschlüsselte Kopie von \"note.txt\" kann nicht im Arbeitsspeicher gehalten werden: Sie wird auf "
         "den Datenträger geschrieben, in %1, wo sie auch durch das spätere Überschreiben womöglich nicht restlos "
         "entfernt wird.",
         {"XDG_RUNTIME_DIR ist nicht auf einen absoluten Pfad gesetzt.", "Der Laufzeitordner \"%1\" ist kein privater Ordner Ihres Benutzers (%2).",
          "Der Laufzeitordner \"%1\" liegt nicht im Arbeitsspeicher."}},
        {"1049",
         "Незашифрованную копию \"note.txt\" нельзя держать в оперативной памяти: она будет записана на диск, в %1, "
         "где последующее затирание может не удалить её бесследно.",
         {"Переменная XDG_RUNTIME_DIR не задана абсолютным путём.", "Папка времени выполнения \"%1\" не является вашей личной папкой (%2).",
          "Папка времени выполнения \"%1\" находится не в оперативной памяти."}},
    };
    const QStringList saved = LangTable;
    for (const Language& language : languages) {
        if (*language.file)
            ASSERT_TRUE(LoadLangTable(QStringLiteral(VC_BUILD_DIR "/Lang/") + language.file + QStringLiteral(".txt")));
        else
            LangTable = BuiltInLangTable();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", language " + language.file);
            c.prepare();
            EXPECT_EQ(InPlaceCopyBase(), c.base);
            QString notice;
            bool shown = false;
            {
                OpenInPlaceCycle cycle(nullptr, nullptr, nullptr);
                CycleDriver driver({{"look, then cancel", PasswordShown, [&] {
                                         notice = getpwd->Notice->text();
                                         shown = getpwd->Notice->isVisible();
                                         CancelPassword();
                                     }}});
                EXPECT_EQ(cycle.Run(file), InPlaceOutcome::PasswordCancelled);
                EXPECT_TRUE(driver.Pending().empty());
            }
            QString expected;
            if (c.cause != 0) {
                QString cause = QString::fromUtf8(language.causes[c.cause - 1]);
                if (c.cause == 2) cause = cause.arg(QString::fromStdString(runtime), QString::fromStdString(fl::SystemMessage(EACCES)));
                if (c.cause == 3) cause = cause.arg(QString::fromStdString(runtime));
                expected = QString::fromUtf8(language.head).arg(QString::fromStdString(c.base)) + QLatin1Char('\n') + cause;
            }
            EXPECT_EQ(notice.toStdString(), expected.toStdString());
            EXPECT_EQ(shown, c.cause != 0);
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            chmod(runtime.c_str(), 0700);
        }
    }
    LangTable = saved;
}
