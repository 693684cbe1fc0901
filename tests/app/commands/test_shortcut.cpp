// Desktop launchers for protected files: the launcher's name and values, the program and the
// argument it starts (read back with the desktop-entry reader, for names that hold quoting,
// expansion, field-code and line-break characters), replacing, failures that leave nothing
// behind, and the command's place in the main window.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QStandardItemModel>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>

#include "app/config/AppGlobals.h"
#include "app/config/LangTable.h"
#include "app/window/Unit1.h"
#include "engine/ProtectedFile.h"
#include "platform/desktop/DesktopEntry.h"
#include "platform/desktop/DesktopShortcut.h"
#include "platform/file/FileLayer.h"
#include "tests/common/TestDir.h"

namespace {

// Paths are UTF-8 std::string, and fromStdString reads UTF-8, so non-ASCII names survive the
// conversion.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// The file holds nothing but the header from BuildProtectedHeader. That is enough for the window
// to treat its row as protected, which the enabling test contrasts with a plain file.
void WriteProtectedFile(const std::string& path) {
    uint8_t header[ProtectedHeaderLength];
    BuildProtectedHeader(header, 1700000000u);
    vctest::writeFile(path, std::string(reinterpret_cast<const char*>(header), sizeof header));
}

// A launcher file as written: its lines, and its keys with the value escapes resolved.
struct Launcher {
    // Empty lines are skipped, so a trailing newline adds no line to the count.
    QStringList lines;
    std::map<QString, QString> keys;
};

// Each line is split at its first '=', so values may hold further '=' signs. eq > 0 skips the
// group header and any line starting with '='. A repeated key keeps the last value.
Launcher ReadLauncher(const std::string& path) {
    Launcher l;
    const QString text = Q(vctest::readFile(path));
    l.lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : l.lines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0) l.keys[line.left(eq)] = UnescapeDesktopValue(line.mid(eq + 1).trimmed());
    }
    return l;
}

// The argument vector a desktop starts for the launcher opened on its own (no file handed
// to it). The reader's expansion hands a file over as the last argument when the Exec line
// names none; opened on its own there is no such file.
QStringList LaunchedArguments(const std::string& path) {
    // A failure to read or expand becomes a one-element list in angle brackets, which compares
    // unequal to any expected argument list and shows the cause in the test output.
    DesktopEntry entry;
    if (!ReadDesktopEntry(Q(path), entry)) return {QStringLiteral("<unreadable>")};
    QStringList argv;
    QString error;
    if (!ExpandDesktopExec(entry, QString(), argv, &error)) return {QStringLiteral("<") + error + '>'};
    // Only the empty argument that the expansion appended for the absent file is removed. For
    // example, program, item, "" becomes program, item, while a third non-empty argument stays and
    // fails the check.
    if (argv.size() == 3 && argv.last().isEmpty()) argv.removeLast();
    return argv;
}

// Texts that a launcher reader or a shell would take for syntax.
const char* const kHostileTexts[] = {
    "My Files",
    "say \"hi\"",
    "$HOME and ${PATH}",
    "`id` $(id)",
    "back\\slash\\",
    "100% %f %u %% %",
    "two\nExec=false\n[Desktop Entry]",
    "tab\there\rcr",
    " blank at both ends ",
    "semi;colon 'single' #hash =equals",
    "\\\"`$%",
};

// Read, write and execute for the owner only.
constexpr mode_t kUserOnly = 0700;

// Keeps the permission and special bits only. A failed stat gives 0, so a missing file never
// matches kUserOnly.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

}  // namespace

// ---------------------------------------------------------------- the launcher file

TEST(CreateShortcut, ArgumentsSurviveQuotingExpansionAndLineBreaks) {
    vctest::TestDir dir;
    for (const char* text : kHostileTexts) {
        SCOPED_TRACE(text);
        // A program and an item whose folders carry the text too.
        const std::string binDir = dir.file(std::string("bin ") + text);
        const std::string itemDir = dir.file(std::string("items ") + text);
        ASSERT_TRUE(QDir().mkpath(Q(binDir)));
        ASSERT_TRUE(QDir().mkpath(Q(itemDir)));
        const std::string program = binDir + "/run " + text;
        // The program is a link to /bin/true, a real executable under a hostile name.
        ASSERT_EQ(::symlink("/bin/true", program.c_str()), 0);
        const std::string item = itemDir + "/" + text + ".vc";
        const std::string link = dir.file("launcher.desktop");

        // The arguments are the program, the item it opens, the working folder, the comment, the
        // icon and the launcher's own path.
        ASSERT_EQ(CreateShortcut(program, item, itemDir, std::string(text) + " Shortcut",
                                 binDir + "/fileicon.png", link),
                  0);
        // Exactly two arguments come back, equal to the program and the item, however the text is
        // quoted or expanded.
        EXPECT_EQ(LaunchedArguments(link), QStringList({Q(program), Q(item)}));

        const Launcher l = ReadLauncher(link);
        // One group and the eight keys, nothing more: no text added a line.
        EXPECT_EQ(l.lines.size(), 9) << l.lines.join('|').toStdString();
        EXPECT_EQ(l.lines.value(0), "[Desktop Entry]");
        EXPECT_EQ(l.keys.size(), 8u);
        EXPECT_EQ(l.keys.at("Comment"), Q(std::string(text) + " Shortcut"));
        EXPECT_EQ(l.keys.at("Path"), Q(itemDir));
        EXPECT_EQ(l.keys.at("Icon"), Q(binDir + "/fileicon.png"));
        // Name is taken from the launcher's file name without .desktop, not from the comment:
        // launcher.desktop gives launcher.
        EXPECT_EQ(l.keys.at("Name"), "launcher");
        ::unlink(link.c_str());
    }
}

TEST(CreateShortcut, WritesAnExecutableLauncherAndReplacesAnOldOne) {
    vctest::TestDir dir;
    const std::string link = dir.file("report - Shortcut.desktop");
    // An empty icon, so the second call's keys can show that the Icon key is omitted.
    ASSERT_EQ(CreateShortcut("/bin/true", "/srv/old.vc", "/srv", "old.vc Shortcut", "", link), 0);
    EXPECT_EQ(ModeOf(link), kUserOnly);
    // Same path as the first call, so the old launcher is replaced rather than refused.
    EXPECT_EQ(CreateShortcut("/bin/true", "/srv/new.vc", "/srv", "new.vc Shortcut", "", link), 0);
    // One launcher, the second one, and no temporary left beside it.
    EXPECT_EQ(vctest::listing(dir.path()), "report - Shortcut.desktop");
    EXPECT_EQ(LaunchedArguments(link), QStringList({"/bin/true", "/srv/new.vc"}));
    EXPECT_EQ(ModeOf(link), kUserOnly);
    const Launcher l = ReadLauncher(link);
    EXPECT_EQ(l.keys.at("Type"), "Application");
    EXPECT_EQ(l.keys.at("Version"), "1.0");
    EXPECT_EQ(l.keys.at("Terminal"), "false");
    EXPECT_EQ(l.keys.at("Name"), "report - Shortcut");
    EXPECT_EQ(l.keys.count("Icon"), 0u);  // an empty icon is left out
}

TEST(CreateShortcut, AFailureLeavesNothingNewBehind) {
    struct Case {
        const char* name;
        fl::Op op;
        int err;
    };
    // The steps are making the temporary, writing, flushing and renaming it over the launcher.
    // Each failure must come back as that errno.
    const Case cases[] = {
        {"temporary not created", fl::Op::Create, EDQUOT},
        {"write fails", fl::Op::Write, ENOSPC},
        {"flush fails", fl::Op::Fsync, EIO},
        {"rename fails", fl::Op::Move, EACCES},
    };
    for (const Case& c : cases) {
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (existing ? ", launcher there" : ", none there"));
            // A fresh folder for each case, so the listing sees only what this case left behind.
            vctest::TestDir dir;
            const std::string link = dir.file("a - Shortcut.desktop");
            if (existing) {
                ASSERT_EQ(CreateShortcut("/bin/true", "/srv/old.vc", "/srv", "d", "", link), 0);
            }
            const std::string before = existing ? vctest::readFile(link) : std::string();
            // The fault is armed after the setup launcher is written, so only the call under test
            // meets it.
            fl::InjectFault(c.op, 1, c.err);
            EXPECT_EQ(CreateShortcut("/bin/true", "/srv/new.vc", "/srv", "d", "", link), c.err);
            // Faults are cleared before the checks, so a failed expectation leaves no armed fault
            // for later cases.
            fl::ClearFaults();
            if (existing) {
                EXPECT_EQ(vctest::listing(dir.path()), "a - Shortcut.desktop");
                EXPECT_EQ(vctest::readFile(link), before);
            } else {
                EXPECT_EQ(vctest::listing(dir.path()), "");
            }
        }
    }
    // A folder that is not there, and a name taken by a folder.
    vctest::TestDir dir;
    // The parent folder does not exist, so the call reports ENOENT.
    EXPECT_EQ(CreateShortcut("/bin/true", "/a.vc", "/", "d", "", dir.file("gone/x.desktop")),
              ENOENT);
    ASSERT_TRUE(QDir().mkpath(Q(dir.file("taken.desktop"))));
    // A folder with the launcher's name is left in place; only a non-zero error is required.
    EXPECT_NE(CreateShortcut("/bin/true", "/a.vc", "/", "d", "", dir.file("taken.desktop")), 0);
    EXPECT_EQ(vctest::listing(dir.path()), "taken.desktop");
}

TEST(CreateShortcut, LauncherIconLiesBesideTheProgram) {
    // The icon that the launcher names must be a readable image in the build folder, at least 48
    // pixels wide.
    const QImage icon(QStringLiteral(VC_BUILD_DIR "/fileicon.png"));
    EXPECT_FALSE(icon.isNull());
    EXPECT_GE(icon.width(), 48);
}

// ---------------------------------------------------------------- the window's command

namespace {

class ShortcutCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        // DesktopFolder is a global, so it is saved here and restored in TearDown. The redirected
        // value ends in '/' because names are appended to it directly.
        savedDesktop_ = DesktopFolder;
        desktop_ = dir_.file("Desktop");
        ASSERT_TRUE(QDir().mkpath(Q(desktop_)));
        DesktopFolder = desktop_ + "/";
        form_ = std::make_unique<TForm1>();
        Form1 = form_.get();
        // Five columns; the command reads the caption from the first and the folder from the
        // fifth, as the launched path folder + "/" + caption shows.
        model_ = new QStandardItemModel(0, 5, form_.get());
        form_->ListView1->setModel(model_);
    }
    void TearDown() override {
        form_.reset();
        Form1 = nullptr;
        DesktopFolder = savedDesktop_;
        // One test fills LangTable, so it is emptied to keep the others on their default texts.
        LangTable.clear();
    }
    // A row for folder/caption; the file is made protected or plain.
    int AddRow(const std::string& folder, const std::string& caption, bool protectedFile = true) {
        EXPECT_TRUE(QDir().mkpath(Q(folder)));
        if (protectedFile)
            WriteProtectedFile(folder + "/" + caption);
        else
            vctest::writeFile(folder + "/" + caption, "plain");
        model_->appendRow({new QStandardItem(Q(caption)), new QStandardItem("t"),
                           new QStandardItem("1"), new QStandardItem("d"),
                           new QStandardItem(Q(folder))});
        return model_->rowCount() - 1;
    }
    // Runs the change handler and the popup handler after selecting, so the button and the menu
    // item both refresh their enabled state.
    void Select(const std::vector<int>& rows) {
        form_->ListView1->clearSelection();
        for (int r : rows)
            form_->ListView1->selectionModel()->select(
                model_->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        form_->ListView1Change();
        form_->PopupMenu1Popup();
    }
    // The launcher starts the running program itself, so the expected first argument is this test
    // executable.
    std::string Program() const { return QCoreApplication::applicationFilePath().toStdString(); }

    vctest::TestDir dir_;
    std::string desktop_;
    std::string savedDesktop_;
    std::unique_ptr<TForm1> form_;
    QStandardItemModel* model_ = nullptr;
};

}  // namespace

TEST_F(ShortcutCommandTest, LauncherNameAndValuesForTheSelectedFile) {
    struct Case {
        std::string caption;
        std::string file;  // on the desktop
        std::string name;  // what the desktop shows
    };
    // Only the last extension is dropped: a.b.c gives a.b and trailing. gives trailing. A leading
    // dot alone, as in .hidden, is kept.
    const Case cases[] = {
        {"report.docx", "report - Shortcut.desktop", "report - Shortcut"},
        {"notes", "notes - Shortcut.desktop", "notes - Shortcut"},
        {"a.b.c", "a.b - Shortcut.desktop", "a.b - Shortcut"},
        {".hidden", ".hidden - Shortcut.desktop", ".hidden - Shortcut"},
        {"trailing.", "trailing - Shortcut.desktop", "trailing - Shortcut"},
    };
    const std::string folder = dir_.file("My Files");
    // The icon is expected beside the program, under the name fileicon.png.
    const std::string icon = QCoreApplication::applicationDirPath().toStdString() + "/fileicon.png";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        Select({AddRow(folder, c.caption)});
        ASSERT_TRUE(form_->SpeedButton15->isEnabled());
        form_->SpeedButton15->click();
        const std::string link = desktop_ + "/" + c.file;
        ASSERT_TRUE(vctest::exists(link)) << vctest::listing(desktop_);
        EXPECT_EQ(LaunchedArguments(link), QStringList({Q(Program()), Q(folder + "/" + c.caption)}));
        const Launcher l = ReadLauncher(link);
        EXPECT_EQ(l.keys.at("Name"), Q(c.name));
        EXPECT_EQ(l.keys.at("Comment"), Q(c.caption + " Shortcut"));
        EXPECT_EQ(l.keys.at("Path"), Q(folder));
        EXPECT_EQ(l.keys.at("Icon"), Q(icon));
        EXPECT_EQ(ModeOf(link), kUserOnly);
        ::unlink(link.c_str());
    }
}

TEST_F(ShortcutCommandTest, FileNamesWithShellAndLauncherSyntaxStayOneArgument) {
    for (const char* text : kHostileTexts) {
        SCOPED_TRACE(text);
        const std::string folder = dir_.file(std::string("in ") + text);
        const std::string caption = std::string(text) + ".vc";
        Select({AddRow(folder, caption)});
        ASSERT_TRUE(form_->MenuItem10->isEnabled());
        form_->MenuItem10->trigger();
        // The caption's .vc is dropped from the file name, while the hostile text stays in it
        // unchanged.
        const std::string link = DesktopFolder + text + " - Shortcut.desktop";
        ASSERT_TRUE(vctest::exists(link)) << vctest::listing(desktop_);
        EXPECT_EQ(LaunchedArguments(link), QStringList({Q(Program()), Q(folder + "/" + caption)}));
        const Launcher l = ReadLauncher(link);
        EXPECT_EQ(l.lines.size(), 9);
        EXPECT_EQ(l.keys.at("Comment"), Q(caption + " Shortcut"));
        EXPECT_EQ(l.keys.at("Path"), Q(folder));
        ::unlink(link.c_str());
    }
}

TEST_F(ShortcutCommandTest, SecondShortcutReplacesTheFirstAndTheLanguageTextNamesIt) {
    LangTable = BuiltInLangTable();
    // The entry at index 66 replaces the word Shortcut, both in the file name and in the comment.
    LangTable[66] = QStringLiteral("Verknüpfung");
    const std::string first = dir_.file("one");
    const std::string second = dir_.file("two");
    const int a = AddRow(first, "report.vc");
    // The same caption in two folders gives the same launcher name, so the second click replaces
    // the first launcher.
    const int b = AddRow(second, "report.vc");
    Select({a});
    form_->SpeedButton15->click();
    Select({b});
    form_->SpeedButton15->click();
    const std::string link = desktop_ + "/report - Verknüpfung.desktop";
    EXPECT_EQ(vctest::listing(desktop_), "report - Verknüpfung.desktop");
    EXPECT_EQ(LaunchedArguments(link), QStringList({Q(Program()), Q(second + "/report.vc")}));
    EXPECT_EQ(ReadLauncher(link).keys.at("Comment"), "report.vc Verknüpfung");
}

TEST_F(ShortcutCommandTest, NoDesktopFolderWritesNothing) {
    Select({AddRow(dir_.file("files"), "a.vc")});
    const std::string gone = dir_.file("NoDesktop");
    vctest::writeFile(dir_.file("plain"), "x");
    // No folder set, a folder that does not exist, and a path whose last part is a plain file:
    // none of them gets a launcher, and the missing folder is not created.
    for (const std::string& desktop : {std::string(), gone + "/", dir_.file("plain") + "/"}) {
        SCOPED_TRACE(desktop);
        DesktopFolder = desktop;
        form_->MenuItem10Click();
        EXPECT_FALSE(vctest::exists(gone));
    }
    // The test folder is unchanged: no NoDesktop folder and nothing under plain.
    EXPECT_EQ(vctest::listing(dir_.path()), "Desktop files plain");
    EXPECT_EQ(vctest::listing(desktop_), "");
}

TEST_F(ShortcutCommandTest, EnabledForExactlyOneProtectedRow) {
    EXPECT_TRUE(form_->CommandBound(ListCommand::Shortcut));
    const std::string folder = dir_.file("files");
    const int plain = AddRow(folder, "plain.txt", false);
    const int p1 = AddRow(folder, "one.vc");
    const int p2 = AddRow(folder, "two.vc");
    // Only a single protected row enables the command. An empty selection, a plain row, two
    // protected rows and a mix all leave it disabled.
    const std::pair<std::vector<int>, bool> cases[] = {
        {{}, false}, {{plain}, false}, {{p1, p2}, false}, {{plain, p1}, false}, {{p2}, true},
    };
    for (const auto& [rows, enabled] : cases) {
        Select(rows);
        EXPECT_EQ(form_->SpeedButton15->isEnabled(), enabled) << rows.size();
        EXPECT_EQ(form_->MenuItem10->isEnabled(), enabled) << rows.size();
    }
    // Button and menu item run the same command.
    form_->SpeedButton15->click();
    ASSERT_EQ(vctest::listing(desktop_), "two - Shortcut.desktop");
    ::unlink((desktop_ + "/two - Shortcut.desktop").c_str());
    // After the first launcher is removed, the menu item writes the same launcher again.
    form_->MenuItem10->trigger();
    EXPECT_EQ(vctest::listing(desktop_), "two - Shortcut.desktop");
}
