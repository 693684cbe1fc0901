// The recursive search: masks, names starting with ".", folders whose name matches, links
// (a cycle must end), abort from inside an event.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "app/list/SearchFiles.h"
#include "tests/common/TestDir.h"

namespace {

struct Tree {
    vctest::TestDir dir;
    Tree() {
        mkdir(dir.file("sub").c_str(), 0700);
        mkdir(dir.file("report").c_str(), 0700);
        mkdir(dir.file(".hidden").c_str(), 0700);
        vctest::writeFile(dir.file("Q3 REPORT.docx"), "x");
        vctest::writeFile(dir.file("notes.txt"), "x");
        vctest::writeFile(dir.file("sub/old_report.txt"), "x");
        vctest::writeFile(dir.file("report/inside.md"), "x");
        vctest::writeFile(dir.file("report/Report-2.md"), "x");
        vctest::writeFile(dir.file(".hidden/report.txt"), "x");
        vctest::writeFile(dir.file(".report.txt"), "x");
        symlink("..", dir.file("sub/loop").c_str());        // a cycle
        symlink("sub", dir.file("linked report").c_str());  // a link to a folder, matching
    }
};

// Runs a search the way the main window does: a hit is a file whose name matches.
std::set<std::string> Hits(TcySearchFiles& s, const std::string& root, const std::string& text) {
    std::set<std::string> hits;
    s.FromPath = QString::fromStdString(root);
    s.MaskInclude = {"*" + QString::fromStdString(text) + "*"};
    s.OnValidateDirectory = [](TcySearchFiles*, const QString&, bool, bool, bool& accept) { accept = true; };
    s.OnValidateFile = [&](TcySearchFiles* sender, bool include, bool, bool, bool& accept) {
        accept = include && !sender->CurrentEntry().isFolder;
        if (accept) {
            const std::string rel = sender->CurrentDirectory().toStdString().substr(root.size()) + "/" +
                                    sender->CurrentFileName().toStdString();
            hits.insert(rel);
        }
    };
    s.Execute();
    return hits;
}

}  // namespace

TEST(Search, MasksIgnoreCase) {
    struct Case {
        const char* name;
        const char* mask;
        bool match;
    };
    const Case cases[] = {
        {"Q3 REPORT.docx", "*report*", true}, {"old_report.txt", "*REPORT*", true},
        {"repor", "*report*", false},         {"a.txt", "*", true},
        {"", "**", true},                     {"abcabd", "*abd*", true},
        {"x?y", "*?*", true},                 {"\u00c4rger", "*\u00e4rg*", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TcySearchFiles::MatchesMask(QString::fromUtf8(c.name), QString::fromUtf8(c.mask)), c.match)
            << c.name << " " << c.mask;
}

TEST(Search, FindsFilesBelowSkipsDotNamesAndLinks) {
    Tree t;
    TcySearchFiles s;
    int terminated = 0;
    s.OnTerminate = [&](TcySearchFiles*) { ++terminated; };
    const auto hits = Hits(s, t.dir.path(), "report");
    EXPECT_EQ(hits, (std::set<std::string>{"/Q3 REPORT.docx", "/sub/old_report.txt", "/report/Report-2.md"}));
    EXPECT_EQ(terminated, 1);
    EXPECT_FALSE(s.Searching());
}

// A start reached through a link (as /bin on many systems) is searched; the hits are reported
// under the start as given, and links below it are still never entered.
TEST(Search, StartThroughALinkIsSearched) {
    Tree t;
    symlink(t.dir.file("sub").c_str(), t.dir.file("abs link").c_str());
    symlink("linked report", t.dir.file("link of a link").c_str());
    symlink(t.dir.file("gone").c_str(), t.dir.file("dangling").c_str());
    const struct Case {
        std::string start;
        std::set<std::string> hits;
    } cases[] = {
        {t.dir.file("linked report"), {"/old_report.txt"}},
        {t.dir.file("abs link"), {"/old_report.txt"}},
        {t.dir.file("link of a link"), {"/old_report.txt"}},
        {t.dir.file("linked report/loop/report"), {"/Report-2.md"}},  // a link on the way
        {t.dir.file("dangling"), {}},
    };
    for (const Case& c : cases) {
        TcySearchFiles s;
        EXPECT_EQ(Hits(s, c.start, "report"), c.hits) << c.start;
    }
    // The folders reported below a linked start lie under it, and its link back up ("loop")
    // is reported but not entered.
    TcySearchFiles s;
    std::set<std::string> folders;
    s.FromPath = QString::fromStdString(t.dir.file("linked report") + "/");
    s.MaskInclude = {"*"};
    s.OnValidateDirectory = [&](TcySearchFiles*, const QString& d, bool, bool, bool& accept) {
        folders.insert(d.toStdString());
        accept = true;
    };
    std::set<std::string> files;
    s.OnValidateFile = [&](TcySearchFiles* sender, bool, bool, bool, bool&) {
        files.insert(sender->CurrentDirectory().toStdString() + "/" + sender->CurrentFileName().toStdString());
    };
    s.Execute();
    EXPECT_EQ(folders, (std::set<std::string>{t.dir.file("linked report/loop")}));
    EXPECT_EQ(files, (std::set<std::string>{t.dir.file("linked report/old_report.txt")}));
}

TEST(Search, NoFolderNoWalk) {
    Tree t;
    TcySearchFiles s;
    int terminated = 0;
    s.OnTerminate = [&](TcySearchFiles*) { ++terminated; };
    EXPECT_TRUE(Hits(s, t.dir.file("notes.txt"), "").empty());
    EXPECT_TRUE(Hits(s, t.dir.file("missing"), "").empty());
    EXPECT_EQ(terminated, 0);
}

TEST(Search, AbortFromAnEventEndsTheWalk) {
    vctest::TestDir dir;
    for (int i = 0; i < 5; ++i) {
        const std::string sub = dir.file("d" + std::to_string(i));
        mkdir(sub.c_str(), 0700);
        for (int j = 0; j < 5; ++j) vctest::writeFile(sub + "/f" + std::to_string(j), "x");
    }
    TcySearchFiles s;
    s.FromPath = QString::fromStdString(dir.path());
    s.MaskInclude = {"*"};
    int files = 0, aborts = 0, terminates = 0;
    s.OnValidateFile = [&](TcySearchFiles* sender, bool, bool, bool, bool&) {
        if (++files != 3) return;
        sender->Abort();
        sender->Abort();  // a second abort changes nothing
    };
    s.OnAbort = [&](TcySearchFiles*) { ++aborts; };
    s.OnTerminate = [&](TcySearchFiles*) {
        ++terminates;
        EXPECT_EQ(aborts, 1);
    };
    s.Execute();
    EXPECT_EQ(files, 3);
    EXPECT_EQ(aborts, 1);
    EXPECT_EQ(terminates, 1);
    EXPECT_TRUE(s.Aborted());
    s.Abort();  // no walk: nothing
    EXPECT_EQ(aborts, 1);
}
