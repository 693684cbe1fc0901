// The selection walk: what goes to which list, in which order, and that links are never
// entered.
#include <QApplication>

#include "app/batch/CollectSelection.h"
#include "tests/app/batch/BatchTestSupport.h"

namespace {

using batchtest::Sorted;

class Collect : public batchtest::BatchFixture {};

TEST_F(Collect, FilesFoldersLinksAndOthersGoToTheirLists) {
    MakeTree();
    // A link to an ancestor would make a following walk run until it crashes.
    ASSERT_EQ(symlink(dir.path().c_str(), F("sub/deep/up").c_str()), 0);
    SelectionLists lists;
    CollectSelection(TreeSelection(), lists);

    EXPECT_EQ(Sorted(lists.FileList),
              Sorted({F("a.txt"), F(".hidden"), F("sub/b.bin"), F("sub/deep/c.txt"),
                      F("sub/deep/.dot")}));
    // The selected entries keep their order; what a folder holds follows it.
    ASSERT_GE(lists.FileList.size(), 2u);
    EXPECT_EQ(lists.FileList[0], F("a.txt"));
    EXPECT_EQ(lists.FileList[1], F(".hidden"));
    EXPECT_EQ(lists.FolderList,
              (std::vector<std::string>{F("sub"), F("sub/deep"), F("empty")}));
    EXPECT_EQ(Sorted(lists.LinkList), Sorted({F("sub/tolink"), F("sub/deep/up")}));
    EXPECT_EQ(lists.OtherList, std::vector<std::string>{F("sub/pipe")});
    for (const std::string& f : lists.FileList) EXPECT_EQ(f.find("keep.txt"), std::string::npos);
}

TEST_F(Collect, SelectedEntriesOfEveryKind) {
    MakeTree();
    struct Case {
        std::string path;
        int list;  // 0 files, 1 folders, 2 links, 3 others
    };
    const Case cases[] = {
        {F("a.txt"), 0},
        {F("vanished.txt"), 0},  // its turn reports why it cannot be handled
        {F("empty"), 1},
        {F("sub/tolink"), 2},
        {F("sub/pipe"), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        SelectionLists lists;
        CollectSelection({c.path}, lists);
        const std::vector<std::string>* all[] = {&lists.FileList, &lists.FolderList,
                                                 &lists.LinkList, &lists.OtherList};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(*all[i], i == c.list ? std::vector<std::string>{c.path}
                                           : std::vector<std::string>{});
    }
}

TEST_F(Collect, EachSkippedEntryIsNamedOnce) {
    MakeTree();
    SelectionLists lists;
    CollectSelection({F("sub"), F("sub/tolink")}, lists);
    const QString withLinks = SkippedEntriesText(lists, true);
    EXPECT_EQ(withLinks.count(QString::fromStdString(F("sub/pipe"))), 1);
    // The link is selected and met in its folder: listed twice, named once.
    EXPECT_EQ(lists.LinkList.size(), 2u);
    EXPECT_EQ(withLinks.count(QString::fromStdString(F("sub/tolink"))), 1);
    const QString withoutLinks = SkippedEntriesText(lists, false);
    EXPECT_FALSE(withoutLinks.contains(QString::fromStdString(F("sub/tolink"))));
    EXPECT_TRUE(withoutLinks.contains(QString::fromStdString(F("sub/pipe"))));

    SelectionLists plain;
    CollectSelection({F("a.txt"), F("empty")}, plain);
    EXPECT_TRUE(SkippedEntriesText(plain, true).isEmpty());
}

// The message begins with its heading in the chosen language, then names the entries.
TEST_F(Collect, SkippedEntriesMessageFollowsTheLanguage) {
    MakeTree();
    SelectionLists lists;
    CollectSelection({F("sub")}, lists);
    const QString saved = LangId;
    for (const char* id : {"1033", "1031", "1049"}) {
        SCOPED_TRACE(id);
        LangId = QString::fromLatin1(id);
        const QStringList lines = SkippedEntriesText(lists, false).split(QLatin1Char('\n'));
        ASSERT_GE(lines.size(), 2);
        EXPECT_EQ(lines.first(), SkippedEntriesHeading());
        EXPECT_TRUE(lines.contains(QString::fromStdString(F("sub/pipe"))));
    }
    LangId = QStringLiteral("1031");
    EXPECT_TRUE(SkippedEntriesHeading().startsWith(QString::fromUtf8("Diese Einträge")));
    LangId = QStringLiteral("1049");
    EXPECT_TRUE(SkippedEntriesHeading().startsWith(QString::fromUtf8("Эти элементы")));
    LangId = saved;
}

}  // namespace
