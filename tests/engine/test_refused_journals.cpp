// The start-up recovery replays only journals as this program writes them: a journal file
// that another user owns, that others may read or write, or that is a link is never replayed,
// so the files its entries name stay as they are; our own journal beside them is replayed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "engine/Recovery.h"
#include "tests/engine/EngineFixture.h"

namespace {

using vctest::readFile;
using vctest::writeFile;

class RefusedJournals : public enginetest::EngineRun {};

// On a file system without modes of its own (FAT or exFAT mounted with umask=077) every file
// is 0700: a journal of an ended run left that way is replayed as a 0600 one is.
TEST_F(RefusedJournals, OwnJournalsWithoutGroupOrOtherBitsAreReplayed) {
    const std::string work = Work(), temp = work + "/plain.tmp";
    for (mode_t mode : {mode_t(0600), mode_t(0700), mode_t(0400)}) {
        SCOPED_TRACE(mode);
        enginetest::LeaveJournal(work, {{fl::JournalKind::WipeFile, {temp}}});
        writeFile(temp, "plain");
        for (const std::string& journal : fl::ForeignJournals(work)) ADD_FAILURE() << journal;
        for (const auto& e : std::filesystem::directory_iterator(work))
            if (e.path().filename().string().rfind("journal-", 0) == 0) chmod(e.path().c_str(), mode);
        EXPECT_TRUE(fl::ForeignJournals(work).empty());
        EXPECT_EQ(RecoverWorkFolder(work, nullptr), 0);
        EXPECT_FALSE(vctest::exists(temp));
        EXPECT_EQ(vctest::listing(work), "");
    }
}

TEST_F(RefusedJournals, JournalsOfAnotherOwnerOrModeAreNotReplayed) {
    const std::string work = Work();
    const std::string victim = dir.file("important.txt"), temp = work + "/plain.tmp";
    writeFile(victim, "the user's own words");
    // Our own ended run recorded a temporary that is to be wiped.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        uint64_t id = 0;
        if (fl::JournalRecord(work, fl::JournalKind::WipeFile, {temp}, id) != 0) _exit(1);
        writeFile(temp, "plain");
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const std::string wipeVictim = fl::JournalRecordLine(1, fl::JournalKind::WipeFile, {victim});
    struct Crafted {
        const char* name;
        mode_t mode;
        uid_t owner;
        bool link;
    };
    const Crafted crafted[] = {
        {"journal-open-to-others", 0666, 0, false},
        {"journal-readable-by-others", 0644, 0, false},
        {"journal-group-may-read", 0740, 0, false},
        {"journal-another-user", 0600, 12345, false},
        {"journal-another-users-open-one", 0666, 12345, false},
        {"journal-link-to-ours", 0600, 0, true},
    };
    vctest::TestDir elsewhere;
    for (const Crafted& c : crafted) {
        const std::string path = work + "/" + c.name;
        const std::string target = c.link ? elsewhere.file(c.name) : path;
        writeFile(target, wipeVictim);
        chmod(target.c_str(), c.mode);
        if (c.owner) {
            ASSERT_EQ(chown(target.c_str(), c.owner, c.owner), 0);
        }
        if (c.link) {
            ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
        }
    }

    RecoverWorkFolder(work, nullptr);
    EXPECT_FALSE(vctest::exists(temp)) << "our own journal is replayed";
    EXPECT_EQ(readFile(victim), "the user's own words");
    for (const Crafted& c : crafted) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readFile(work + "/" + c.name), wipeVictim) << "left as it was";
    }
}

}  // namespace
