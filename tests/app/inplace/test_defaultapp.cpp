// The default application of a file type: Exec lines, the mimeapps.list lookup, the child
// started in its own session, and the scan for processes that hold a file open.
#include <QDir>
#include <QStandardPaths>
#include <QUrl>
#include <sys/wait.h>

#include <csignal>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "platform/desktop/ChildProcess.h"
#include "platform/desktop/DefaultApp.h"
#include "platform/desktop/DesktopEntry.h"
#include "platform/desktop/FileHolders.h"
#include "tests/app/inplace/test_inplace_support.h"

using namespace vctest;

namespace {

// A file name that a shell would split or expand in every possible way.
const QString kAwkwardFile =
    QString::fromUtf8("/tmp/my files/it's \"quoted\" $HOME `x` \\ äöü Привет.txt");

// One Exec line and the argv it must expand to.
struct ExecCase {
    const char* exec;
    // Placeholders that Expand replaces, so that the table can stay readable while the real path
    // has every awkward character.
    std::vector<QString> expected;  // "FILE" and "URL" stand for the file and its URL
};

// Builds the expected argv. FILE is replaced before URL; the awkward path contains neither word,
// so the two replacements never touch each other.
std::vector<QString> Expand(const std::vector<QString>& pattern) {
    // FullyEncoded percent-encodes the spaces, quotes and non-ASCII letters, so the URL is one
    // plain word.
    const QString url = QUrl::fromLocalFile(kAwkwardFile).toString(QUrl::FullyEncoded);
    std::vector<QString> out;
    for (QString p : pattern) {
        p.replace(QLatin1String("FILE"), kAwkwardFile);
        p.replace(QLatin1String("URL"), url);
        out.push_back(p);
    }
    return out;
}

}  // namespace

// Covers %f/%F giving the path and %u/%U giving its URL, a code inside a word, the file appended
// when no code is given, quoting and its backslash escapes, %i/%c/%k taken from the entry, %% as
// "%", the codes that expand to nothing, and runs of blanks.
TEST(DesktopExec, FieldCodesAndQuotingGiveTheFileAsOneArgument) {
    const std::vector<ExecCase> cases = {
        {"/bin/true %f", {"/bin/true", "FILE"}},
        {"/bin/true --new-window %F", {"/bin/true", "--new-window", "FILE"}},
        {"/bin/true %u", {"/bin/true", "URL"}},
        {"/bin/true %U --x", {"/bin/true", "URL", "--x"}},
        {"/bin/true --file=%f", {"/bin/true", "--file=FILE"}},
        {"/bin/true", {"/bin/true", "FILE"}},  // no file code: the file comes last
        {"\"/bin/true\" \"two words\" %f", {"/bin/true", "two words", "FILE"}},
        {"/bin/true \"a \\\"b\\\" \\$c \\`d\\` \\\\e\" %f", {"/bin/true", "a \"b\" $c `d` \\e", "FILE"}},
        {"/bin/true %i %c %k 100%% %f", {"/bin/true", "--icon", "ed-icon", "Editor", "/apps/ed.desktop", "100%", "FILE"}},
        {"/bin/true %d %D %n %N %v %m %f", {"/bin/true", "FILE"}},
        {"/bin/true  \t %f  ", {"/bin/true", "FILE"}},
    };
    // Icon, Name and filePath are set so that %i, %c and %k have values to expand to.
    for (const ExecCase& c : cases) {
        DesktopEntry e;
        e.type = "Application";
        e.exec = QString::fromUtf8(c.exec);
        e.icon = "ed-icon";
        e.name = "Editor";
        e.filePath = "/apps/ed.desktop";
        QStringList argv;
        QString error;
        // ASSERT stops on the first refused line and prints the reason ExpandDesktopExec gave.
        ASSERT_TRUE(ExpandDesktopExec(e, kAwkwardFile, argv, &error)) << c.exec << ": " << error.toStdString();
        const std::vector<QString> got(argv.begin(), argv.end());
        EXPECT_EQ(got, Expand(c.expected)) << c.exec;
    }
}

// Refused lines: an unclosed quote, an absolute path with no program, a name not found on PATH, a
// blank line, and a line made only of a field code.
TEST(DesktopExec, RejectsLinesThatCannotBeRun) {
    for (const char* exec : {"\"/bin/true %f", "/no/such/program %f", "no-such-program-vc %f", "   ", "%f"}) {
        DesktopEntry e;
        e.type = "Application";
        e.exec = QString::fromUtf8(exec);
        QStringList argv;
        EXPECT_FALSE(ExpandDesktopExec(e, kAwkwardFile, argv)) << exec;
        // A refused line must leave argv empty, so a caller never runs a half-built command.
        EXPECT_TRUE(argv.isEmpty()) << exec;
    }
}

// A bare program name is resolved through PATH to the same absolute path that QStandardPaths
// finds.
TEST(DesktopExec, ProgramWithoutSlashIsFoundOnPath) {
    DesktopEntry e;
    e.type = "Application";
    e.exec = "true %f";
    QStringList argv;
    ASSERT_TRUE(ExpandDesktopExec(e, kAwkwardFile, argv));
    EXPECT_EQ(argv.first(), QStandardPaths::findExecutable("true"));
    EXPECT_TRUE(argv.first().startsWith('/'));
}

TEST(DesktopExec, KeyFileValuesAreUnescapedAndLocalised) {
    TestDir dir;
    const std::string path = dir.file("e.desktop");
    writeFile(path,
              "# comment\n[Desktop Entry]\nType=Application\nName=Edit\nName[de]=Bearbeiten\n"
              "Name[fr_CA]=Editer\nExec=/bin/true \"a\\\\$b\"\\s%f\nIcon=ed\n"
              "MimeType=text/plain;text/x-a\\;b;\nTerminal=false\n"
              "[Desktop Action new]\nExec=/bin/false\nName=Other\n");
    XdgSandbox xdg;
    // The locale decides which Name[...] value the reader picks.
    xdg.set("LC_ALL", "de_DE.UTF-8");
    DesktopEntry e;
    ASSERT_TRUE(ReadDesktopEntry(QString::fromStdString(path), e));
    EXPECT_EQ(e.name, "Bearbeiten");
    EXPECT_EQ(e.exec, "/bin/true \"a\\$b\" %f");
    EXPECT_EQ(e.mimeTypes, QStringList({"text/plain", "text/x-a;b"}));
    QStringList argv;
    ASSERT_TRUE(ExpandDesktopExec(e, "/f", argv));
    EXPECT_EQ(argv, QStringList({"/bin/true", "a$b", "/f"}));
}

// The lookup order of the freedesktop lists, one private set of folders per case.
class DefaultAppLookup : public ::testing::Test {
protected:
    // Each test of this fixture gets its own folders, so lists and entries from other tests cannot
    // be seen.
    XdgSandbox xdg;

    // Writes a minimal runnable entry under folder/applications/id, creating any subfolders the id
    // names; extra lines are appended after Exec.
    void App(const std::string& folder, const std::string& id, const std::string& extra = {}) {
        const std::string file = folder + "/applications/" + id;
        QDir().mkpath(QFileInfo(QString::fromStdString(file)).path());
        writeFile(file, "[Desktop Entry]\nType=Application\nName=" + id + "\nExec=/bin/true %f\n" + extra);
    }
    // The file name of the chosen entry, or "none" when the lookup finds nothing.
    std::string Found(const QString& type) {
        DesktopEntry e;
        if (!FindDefaultApplication(type, e)) return "none";
        return QFileInfo(e.filePath).fileName().toStdString();
    }
};

// Each case gets its own sandbox, with the same set of entries and a mimeinfo.cache, plus its own
// lists.
TEST_F(DefaultAppLookup, ListsAreReadInPrecedenceOrder) {
    struct Case {
        const char* name;
        // Paths are relative to the case's sandbox root.
        std::vector<std::pair<std::string, std::string>> lists;  // file below the sandbox, text
        // The value for XDG_CURRENT_DESKTOP; a colon-separated list such as "X-Other:XFCE" makes
        // xfce-mimeapps.list apply.
        const char* desktop;
        const char* expected;
    };
    const std::string d = "[Default Applications]\ntext/x-vc=";
    const std::string add = "[Added Associations]\ntext/x-vc=";
    const std::string rem = "[Removed Associations]\ntext/x-vc=";
    const std::vector<Case> cases = {
        {"user default", {{"config/mimeapps.list", d + "a.desktop\n"}}, "", "a.desktop"},
        {"user before system", {{"usr-share/applications/mimeapps.list", d + "b.desktop\n"},
                                {"config/mimeapps.list", d + "a.desktop\n"}}, "", "a.desktop"},
        {"desktop list first", {{"config/mimeapps.list", d + "a.desktop\n"},
                                {"config/xfce-mimeapps.list", d + "b.desktop\n"}}, "X-Other:XFCE", "b.desktop"},
        {"other desktop's list ignored", {{"config/mimeapps.list", d + "a.desktop\n"},
                                          {"config/gnome-mimeapps.list", d + "b.desktop\n"}}, "XFCE", "a.desktop"},
        {"missing default skipped", {{"config/mimeapps.list", d + "gone.desktop;hidden.desktop;c.desktop;\n"}}, "", "c.desktop"},
        {"config dirs before data home", {{"data/applications/mimeapps.list", d + "a.desktop\n"},
                                          {"etc-xdg/mimeapps.list", d + "b.desktop\n"}}, "", "b.desktop"},
        {"added association", {{"config/mimeapps.list", add + "c.desktop\n"}}, "", "c.desktop"},
        {"default beats association", {{"config/mimeapps.list", add + "c.desktop\n"},
                                       {"etc-xdg/mimeapps.list", d + "b.desktop\n"}}, "", "b.desktop"},
        {"removed hides lower associations", {{"config/mimeapps.list", rem + "c.desktop\n"},
                                              {"data/applications/mimeapps.list", add + "c.desktop;b.desktop\n"}},
         "", "b.desktop"},
        {"subfolder id", {{"config/mimeapps.list", d + "kde-sub.desktop\n"}}, "", "sub.desktop"},
        {"only the cache knows", {}, "", "cached.desktop"},
    };
    for (const Case& c : cases) {
        // A fresh sandbox per case, so one case's list files never affect the next.
        XdgSandbox local;
        std::string root = local.root();
        // Same as App, but rooted in this case's sandbox.
        auto appIn = [&](const std::string& folder, const std::string& id, const std::string& extra = {}) {
            const std::string file = root + "/" + folder + "/applications/" + id;
            QDir().mkpath(QFileInfo(QString::fromStdString(file)).path());
            writeFile(file, "[Desktop Entry]\nType=Application\nName=" + id + "\nExec=/bin/true %f\n" + extra);
        };
        appIn("data", "a.desktop");
        appIn("data", "b.desktop");
        appIn("usr-share", "c.desktop");
        // Hidden=true makes this entry unusable, so the "missing default skipped" case must pass
        // over it as it does over gone.desktop.
        appIn("data", "hidden.desktop", "Hidden=true\n");
        // An entry in a subfolder; the desktop file ID kde-sub.desktop names it.
        appIn("data", "kde/sub.desktop");
        appIn("usr-share", "cached.desktop");
        // The cache names only cached.desktop, which the lookup falls back to when no list names
        // anything.
        writeFile(root + "/usr-share/applications/mimeinfo.cache", "[MIME Cache]\ntext/x-vc=cached.desktop;\n");
        for (const auto& [file, text] : c.lists) {
            QDir().mkpath(QFileInfo(QString::fromStdString(root + "/" + file)).path());
            writeFile(root + "/" + file, text);
        }
        // Set after the files are written, and read by the lookup just below.
        local.set("XDG_CURRENT_DESKTOP", c.desktop);
        DesktopEntry e;
        const std::string got = FindDefaultApplication("text/x-vc", e)
                                    ? QFileInfo(e.filePath).fileName().toStdString()
                                    : "none";
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

// Entries in a default list are skipped when their TryExec is missing or their Type is not
// Application; a type without entries asks its parent type; an entry's own MimeType key counts as
// well.
TEST_F(DefaultAppLookup, UnusableEntriesAreSkippedAndParentTypesAsked) {
    App(xdg.dataHome(), "try.desktop", "TryExec=/no/such/program\n");
    App(xdg.dataHome(), "link.desktop", "");
    // Replaces the entry App wrote with a Link entry that still has an Exec line, so only the Type
    // can exclude it.
    writeFile(xdg.dataHome() + "/applications/link.desktop", "[Desktop Entry]\nType=Link\nURL=x\nExec=/bin/true\n");
    App(xdg.dataHome(), "plain.desktop");
    App(xdg.dataHome(), "declares.desktop", "MimeType=application/x-vc-declared;\n");
    writeFile(xdg.configHome() + "/mimeapps.list",
              "[Default Applications]\ntext/plain=try.desktop;link.desktop;plain.desktop\n");
    EXPECT_EQ(Found("text/plain"), "plain.desktop");
    // C source is a kind of plain text and has no application of its own here.
    EXPECT_EQ(Found("text/x-csrc"), "plain.desktop");
    // Known only from the entry's MimeType key (no cache in this folder).
    EXPECT_EQ(Found("application/x-vc-declared"), "declares.desktop");
    // A type that no list, cache or entry knows gives no application at all.
    EXPECT_EQ(Found("application/x-vc-nothing"), "none");
}

// The program word is looked up as it is run, after its field codes: "%%" in the path of an
// installed program is a "%", so the entry is usable and chosen.
TEST_F(DefaultAppLookup, ProgramPathWithPercentIsUsableAndChosen) {
    TestDir dir;
    const std::string folder = dir.file("100% tools");
    QDir().mkpath(QString::fromStdString(folder));
    const std::string program = folder + "/ed";
    // A link to /bin/true, so the path with "%" names a real program.
    ASSERT_EQ(symlink("/bin/true", program.c_str()), 0);
    const std::string file = xdg.dataHome() + "/applications/percent.desktop";
    QDir().mkpath(QString::fromStdString(xdg.dataHome() + "/applications"));
    // On disk the path carries "%%", which the expansion turns into the real folder name with one
    // "%".
    writeFile(file, "[Desktop Entry]\nType=Application\nName=P\nExec=\"" + dir.file("100%% tools/ed") +
                        "\" --at=50%% %f\n");
    writeFile(xdg.configHome() + "/mimeapps.list", "[Default Applications]\ntext/plain=percent.desktop\n");
    DesktopEntry e;
    ASSERT_TRUE(ReadDesktopEntry(QString::fromStdString(file), e));
    EXPECT_TRUE(DesktopEntryUsable(e));
    EXPECT_EQ(Found("text/plain"), "percent.desktop");
    QStringList argv;
    ASSERT_TRUE(ExpandDesktopExec(e, "/f", argv));
    EXPECT_EQ(argv, QStringList({QString::fromStdString(program), "--at=50%", "/f"}));
    // A program word that names no program after the expansion stays unusable.
    e.exec = QString::fromStdString("\"" + dir.file("100% tools/ed") + "\" %f");
    EXPECT_FALSE(DesktopEntryUsable(e));
}

// The whole path: the file's type, its default application, a child in its own session
// with the file's folder as working folder, and the file as one argument.
TEST_F(DefaultAppLookup, ChildGetsThePathAsOneArgumentInItsFolder) {
    // The folder and file names hold blanks, quotes, $, backquotes and non-ASCII letters, which
    // must all reach the child unchanged.
    TestDir dir;
    const std::string folder = dir.file("a b \"c\" $d ä");
    QDir().mkpath(QString::fromStdString(folder));
    const std::string file = folder + "/it's $HOME `x` ü.txt";
    writeFile(file, "hello\n");
    const std::string record = dir.file("record");
    RegisterStandIn(xdg, "text/plain", {"--record=" + record});

    QStringList argv;
    QString error;
    ASSERT_TRUE(DefaultOpenCommand(QString::fromStdString(file), argv, &error)) << error.toStdString();
    std::vector<std::string> args;
    for (const QString& a : argv) args.push_back(a.toStdString());
    ChildProcess child;
    // Start returns 0 on success; the second argument becomes the child's working folder.
    ASSERT_EQ(child.Start(args, folder), 0);
    ASSERT_TRUE(child.WaitFor(60000));
    EXPECT_TRUE(WIFEXITED(child.Status()) && WEXITSTATUS(child.Status()) == 0);
    const std::vector<std::string> rec = ReadRecord(record);
    // The record lists the working folder, the letter S, the extra argument and the file, each as
    // its own entry.
    const std::vector<std::string> expected = {folder, "S", "--record=" + record, file};
    EXPECT_EQ(rec, expected);
}

// A relative program path is refused with EINVAL; a missing program or working folder gives some
// other non-zero error, and a failed start leaves no running child.
TEST(ChildProcessStart, ReportsAFailedStart) {
    ChildProcess child;
    EXPECT_EQ(child.Start({"relative/prog"}, "/"), EINVAL);
    EXPECT_NE(ChildProcess().Start({"/no/such/program"}, "/"), 0);
    EXPECT_NE(ChildProcess().Start({"/bin/true"}, "/no/such/folder"), 0);
    EXPECT_FALSE(child.Running());
}

// A quiet child gets /dev/null on descriptors 0 to 2; one that is not quiet has the same targets
// as this process.
TEST(ChildProcessStart, AQuietChildTalksToNobody) {
    for (const bool quiet : {true, false}) {
        ChildProcess child;
        child.SetQuiet(quiet);
        ASSERT_EQ(child.Start({"/bin/sleep", "30"}, "/"), 0);
        for (int fd = 0; fd <= 2; ++fd) {
            // readlink writes no terminating zero; the zeroed buffer, the size minus one and the
            // clamp of -1 to 0 keep the string well formed.
            char target[256] = {};
            const std::string link = "/proc/" + std::to_string(child.Pid()) + "/fd/" + std::to_string(fd);
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            char ours[256] = {};
            const ssize_t m = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), ours, sizeof ours - 1);
            if (quiet)
                EXPECT_EQ(std::string(target, size_t(std::max<ssize_t>(n, 0))), "/dev/null") << fd;
            else
                EXPECT_EQ(std::string(target, size_t(std::max<ssize_t>(n, 0))), std::string(ours, size_t(std::max<ssize_t>(m, 0)))) << fd;
        }
        // sleep would otherwise run for 30 s; WaitFor then collects the killed child.
        kill(child.Pid(), SIGKILL);
        EXPECT_TRUE(child.WaitFor(60000));
    }
}

TEST(FileHolderScan, SeesAProcessThatHoldsTheFile) {
    TestDir dir;
    const std::string file = dir.file("held.txt");
    const std::string signal = dir.file("go");
    writeFile(file, "x");
    ChildProcess child;
    ASSERT_EQ(child.Start({StandInAppPath(), "--hold", "--wait=" + signal, file}, dir.path()), 0);
    // The child opens the file soon after its start; look until it does.
    std::vector<pid_t> holders;
    // Polls for up to 3000 × 10 ms = 30 s.
    for (int i = 0; i < 3000 && holders.empty(); ++i) {
        holders = ProcessesHoldingFile(file);
        if (holders.empty()) usleep(10000);
    }
    EXPECT_EQ(holders, std::vector<pid_t>{child.Pid()});
    // This process's own descriptors never count.
    const int fd = open(file.c_str(), O_RDONLY);
    // Creating the signal file lets the child end and close its descriptor.
    writeFile(signal, "");
    ASSERT_TRUE(child.WaitFor(60000));
    EXPECT_TRUE(ProcessesHoldingFile(file).empty());
    close(fd);
    // A file that does not exist has no holders.
    EXPECT_TRUE(ProcessesHoldingFile(dir.file("missing")).empty());
}
