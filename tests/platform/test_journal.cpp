// The journal: an append that fails part-way leaves the journal as it was, so the records
// before and after it are all found; only journal files as this program writes them (regular
// files of this user, mode 0600) are taken from the folder, anything else named like one is
// left alone and named; entry numbers are digits alone.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "platform/file/FileLayer.h"
#include "tests/common/TestDir.h"

using namespace vctest;

namespace {

// Runs body in a child process that ends without settling its journal (as a crash does);
// the child's exit code.
int InChild(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) _exit(body());
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::vector<std::string> FirstFields(const std::vector<fl::EndedJournal>& journals) {
    std::vector<std::string> out;
    for (const fl::EndedJournal& j : journals)
        for (const fl::JournalEntry& e : j.Entries) out.push_back(e.Fields.empty() ? "" : e.Fields[0]);
    return out;
}

// The size of the only journal file in folder.
off_t JournalSize(const std::string& folder) {
    const std::string name = listing(folder);
    struct stat st {};
    return stat((folder + "/" + name).c_str(), &st) == 0 ? st.st_size : -1;
}

}  // namespace

// The file system refuses an append after a few of its bytes (a file size limit: the write is
// cut short, then fails with EFBIG, as a full disk or an I/O error would leave it). The
// record that failed is gone; the next one is not glued onto its torn bytes.
TEST(Journal, TornAppendIsCutBackAndTheNextRecordSurvives) {
    TestDir dir;
    const std::string work = dir.path();
    const int code = InChild([&] {
        uint64_t id = 0;
        if (fl::JournalRecord(work, fl::JournalKind::WipeFile, {"/before"}, id) != 0) return 1;
        const off_t whole = JournalSize(work);
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit saved {};
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit small = saved;
        small.rlim_cur = rlim_t(whole + 5);
        if (setrlimit(RLIMIT_FSIZE, &small) != 0) return 2;
        if (fl::JournalRecord(work, fl::JournalKind::WipeFile, {"/torn/away"}, id) != EFBIG) return 3;
        if (setrlimit(RLIMIT_FSIZE, &saved) != 0) return 4;
        if (JournalSize(work) != whole) return 5;  // cut back to its whole lines
        if (fl::JournalRecord(work, fl::JournalKind::WipeFile, {"/after"}, id) != 0) return 6;
        return 0;
    });
    ASSERT_EQ(code, 0);
    std::vector<fl::EndedJournal> journals;
    ASSERT_EQ(fl::TakeEndedJournals(work, journals), 0);
    EXPECT_EQ(FirstFields(journals), (std::vector<std::string>{"/before", "/after"}));
}

// Entries named like journals that this program did not write as such are neither taken nor
// changed, and are named in refused; the journal of an ended run beside them is taken.
TEST(Journal, OnlyOurOwnPrivateJournalsAreTaken) {
    TestDir dir, elsewhere;
    const std::string work = dir.path();
    const std::string record = fl::JournalRecordLine(1, fl::JournalKind::WipeFile, {"/victim"});
    ASSERT_EQ(InChild([&] {
                  uint64_t id = 0;
                  return fl::JournalRecord(work, fl::JournalKind::WipeFile, {"/ours"}, id);
              }),
              0);
    struct Crafted {
        const char* name;
        std::function<void(const std::string& path)> make;
    };
    const Crafted crafted[] = {
        {"journal-readable", [&](const std::string& p) { writeFile(p, record); chmod(p.c_str(), 0644); }},
        {"journal-everyones",
         [&](const std::string& p) {
             writeFile(p, record);
             chmod(p.c_str(), 0666);
             EXPECT_EQ(chown(p.c_str(), 12345, 12345), 0);
         }},
        {"journal-another-users",
         [&](const std::string& p) {
             writeFile(p, record);
             chmod(p.c_str(), 0600);
             EXPECT_EQ(chown(p.c_str(), 12345, 12345), 0);
         }},
        {"journal-link",
         [&](const std::string& p) {
             writeFile(elsewhere.file("j"), record);
             chmod(elsewhere.file("j").c_str(), 0600);
             EXPECT_EQ(symlink(elsewhere.file("j").c_str(), p.c_str()), 0);
         }},
        {"journal-fifo", [](const std::string& p) { EXPECT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {"journal-folder", [](const std::string& p) { EXPECT_EQ(mkdir(p.c_str(), 0700), 0); }},
    };
    std::vector<std::string> expectedRefused;
    for (const Crafted& c : crafted) {
        c.make(dir.file(c.name));
        expectedRefused.push_back(dir.file(c.name));
    }

    std::vector<fl::EndedJournal> journals;
    std::vector<std::string> refused;
    ASSERT_EQ(fl::TakeEndedJournals(work, journals, &refused), 0);
    EXPECT_EQ(FirstFields(journals), std::vector<std::string>{"/ours"});
    std::sort(refused.begin(), refused.end());
    std::sort(expectedRefused.begin(), expectedRefused.end());
    EXPECT_EQ(refused, expectedRefused);
    for (fl::EndedJournal& j : journals) j.Release(true);
    for (const Crafted& c : crafted) {
        SCOPED_TRACE(c.name);
        struct stat st {};
        ASSERT_EQ(lstat(dir.file(c.name).c_str(), &st), 0);
        if (S_ISREG(st.st_mode)) {
            EXPECT_EQ(readFile(dir.file(c.name)), record);
        }
    }
    EXPECT_EQ(readFile(elsewhere.file("j")), record);
    // Only our own journal went (released with removal); the crafted entries all stay.
    std::string expectedListing;
    for (const char* n : {"journal-another-users", "journal-everyones", "journal-fifo", "journal-folder",
                                 "journal-link", "journal-readable"})
        expectedListing += std::string(expectedListing.empty() ? "" : " ") + n;
    EXPECT_EQ(listing(work), expectedListing);
}

// Entry numbers are decimal digits alone, as the journal writes them; a torn last line and
// lines of any other form record nothing.
TEST(Journal, ParserTakesOnlyLinesOfItsOwnForm) {
    const std::string good = fl::JournalRecordLine(7, fl::JournalKind::WipeFile, {"/kept", ""});
    struct Case {
        const char* name;
        std::string text;
        std::vector<uint64_t> ids;
    };
    const Case cases[] = {
        {"a record", good, {7}},
        {"a record, then its resolution", good + "-7\n", {}},
        {"a torn last line", good + fl::JournalRecordLine(8, 'W', {"/x"}).substr(0, 7), {7}},
        {"a sign before the number", "+-7 W 2f78\n", {}},
        {"a second plus", "++7 W 2f78\n", {}},
        {"a blank before the number", "+ 7 W 2f78\n", {}},
        {"letters after the digits", "+7x W 2f78\n", {}},
        {"a number beyond 64 bits", "+18446744073709551617 W 2f78\n", {}},
        {"number 0", "+0 W 2f78\n", {}},
        {"a resolution with a sign", good + "-+7\n", {7}},
        {"a field that is no hex", "+9 W 2g\n", {}},
        {"recorded again after its resolution", good + "-7\n" + good, {7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<fl::JournalEntry> entries;
        fl::ParseJournal(c.text, entries);
        std::vector<uint64_t> ids;
        for (const fl::JournalEntry& e : entries) ids.push_back(e.Id);
        EXPECT_EQ(ids, c.ids);
    }
    std::vector<fl::JournalEntry> entries;
    fl::ParseJournal(good, entries);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Kind, fl::JournalKind::WipeFile);
    EXPECT_EQ(entries[0].Fields, (std::vector<std::string>{"/kept", ""}));
}
