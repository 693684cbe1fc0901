// The work folder for plain copies and the journal: a private folder in the user's state
// folder (made with its parents), else the cache folder's "temp", else the Documents folder's
// "temp"; never a link, a folder of someone else, or a folder that was open to others.
#include "app/config/SpecialFolders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/desktop/FileOpenLock.h"
#include "platform/file/FileLayer.h"
#include "tests/common/TestDir.h"

namespace {

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

struct ChainCase {
    const char* name;
    // Prepares the folders under root (state, cache, docs exist unless the case removes them).
    std::function<void(const std::string& root)> prepare;
    // Expected result relative to root; empty: no work folder.
    std::string expected;
};

void MakeOpenFolder(const std::string& path) {
    mkdir(path.c_str(), 0777);
    chmod(path.c_str(), 0777);
    vctest::writeFile(path + "/planted", "someone's");
}

}  // namespace

TEST(WorkFolder, ChainOfCandidates) {
    const ChainCase cases[] = {
        {"state folder usable", [](const std::string&) {}, "state/veltrocase"},
        {"state folder missing: made with its parents",
         [](const std::string& r) { rmdir((r + "/state").c_str()); }, "state/veltrocase"},
        {"private folder in state is a link to someone's folder",
         [](const std::string& r) {
             mkdir((r + "/elsewhere").c_str(), 0700);
             EXPECT_EQ(symlink((r + "/elsewhere").c_str(), (r + "/state/veltrocase").c_str()), 0);
         },
         "cache/temp"},
        {"private folder in state is a file",
         [](const std::string& r) { vctest::writeFile(r + "/state/veltrocase", "x"); },
         "cache/temp"},
        {"our folder in state was open to others: refused, not closed and used",
         [](const std::string& r) { MakeOpenFolder(r + "/state/veltrocase"); }, "cache/temp"},
        {"folder in state belongs to another user",
         [](const std::string& r) {
             mkdir((r + "/state/veltrocase").c_str(), 0700);
             EXPECT_EQ(chown((r + "/state/veltrocase").c_str(), 12345, 12345), 0);
         },
         "cache/temp"},
        {"the state folder is open to its group",
         [](const std::string& r) { chmod((r + "/state").c_str(), 0775); }, "cache/temp"},
        {"the state folder belongs to another user",
         [](const std::string& r) {
             mkdir((r + "/state/veltrocase").c_str(), 0700);
             EXPECT_EQ(chown((r + "/state").c_str(), 65534, 65534), 0);
         },
         "cache/temp"},
        {"the state folder is a link to an open folder",
         [](const std::string& r) {
             rmdir((r + "/state").c_str());
             MakeOpenFolder(r + "/open");
             mkdir((r + "/open/veltrocase").c_str(), 0700);
             EXPECT_EQ(symlink((r + "/open").c_str(), (r + "/state").c_str()), 0);
         },
         "cache/temp"},
        {"state folder cannot be made",
         [](const std::string& r) {
             rmdir((r + "/state").c_str());
             vctest::writeFile(r + "/state", "x");
         },
         "cache/temp"},
        {"state and cache unusable",
         [](const std::string& r) {
             vctest::writeFile(r + "/state/veltrocase", "x");
             rmdir((r + "/cache").c_str());
         },
         "docs/temp"},
        {"cache temp was open to others",
         [](const std::string& r) {
             vctest::writeFile(r + "/state/veltrocase", "x");
             MakeOpenFolder(r + "/cache/temp");
         },
         "docs/temp"},
        {"nothing usable",
         [](const std::string& r) {
             vctest::writeFile(r + "/state/veltrocase", "x");
             rmdir((r + "/cache").c_str());
             vctest::writeFile(r + "/docs/temp", "x");
         },
         ""},
    };
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(c.name);
        vctest::TestDir dir;
        const std::string r = dir.path();
        for (const char* sub : {"/state", "/cache", "/docs"}) mkdir((r + sub).c_str(), 0755);
        c.prepare(r);
        std::string error;
        const std::string got = ChooseWorkFolder(r + "/state/", r + "/cache/", r + "/docs/", &error);
        if (c.expected.empty()) {
            EXPECT_EQ(got, "");
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(got, r + "/" + c.expected);
        EXPECT_EQ(fl::CheckTrustedFolder(got), 0);
        const mode_t mode = ModeOf(got);
        EXPECT_TRUE(S_ISDIR(mode));
        EXPECT_EQ(mode & 0777, 0700u);
        // A refused open folder is left as it was, content and mode.
        for (const char* open : {"/state/veltrocase", "/cache/temp"})
            if (vctest::exists(r + open + "/planted")) {
                EXPECT_EQ(ModeOf(r + open) & 0777, 0777u) << open;
            }
    }
}

// A link on the way to a folder that no one else can change is followed once: the work folder
// is then named by its resolved path, which no later change of the link can redirect.
TEST(WorkFolder, ALinkOnTheWayToATrustedFolderIsResolved) {
    vctest::TestDir dir;
    const std::string r = dir.path();
    mkdir((r + "/real-state").c_str(), 0755);
    ASSERT_EQ(symlink((r + "/real-state").c_str(), (r + "/state").c_str()), 0);
    const std::string got = ChooseWorkFolder(r + "/state/", "", "", nullptr);
    char* real = realpath((r + "/real-state/veltrocase").c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(got, std::string(real));
    free(real);
}

TEST(WorkFolder, CacheTempIsCreatedWithItsParents) {
    vctest::TestDir dir;
    const std::string r = dir.path();
    mkdir((r + "/cache").c_str(), 0755);
    // The cache folder exists; "temp" below it does not yet. No state folder is known.
    const std::string got = ChooseWorkFolder("", r + "/cache", r + "/docs/", nullptr);
    EXPECT_EQ(got, r + "/cache/temp");
    EXPECT_EQ(ModeOf(got) & 0777, 0700u);
}

// The state folder is $XDG_STATE_HOME when that is absolute, else ~/.local/state; the work
// folder is never in the temporary folder.
TEST(WorkFolder, StateFolderFollowsTheEnvironment) {
    const std::string home = getenv("HOME");
    const char* saved = getenv("XDG_STATE_HOME");
    const std::string keep = saved ? saved : "";
    setenv("XDG_STATE_HOME", "/somewhere/state", 1);
    EXPECT_EQ(UserStateFolder(), "/somewhere/state/");
    setenv("XDG_STATE_HOME", "relative/state", 1);
    EXPECT_EQ(UserStateFolder(), home + "/.local/state/");
    unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(UserStateFolder(), home + "/.local/state/");
    if (saved) setenv("XDG_STATE_HOME", keep.c_str(), 1);
}

namespace {

// A child process that holds something in folder (a journal entry, an open-in-place lock)
// until the object goes.
class LiveHolder {
public:
    explicit LiveHolder(const std::function<bool()>& take) {
        if (pipe(ready_) != 0 || pipe(done_) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            const char ok = take() ? 'y' : 'n';
            if (write(ready_[1], &ok, 1) != 1) _exit(1);
            char c;
            if (read(done_[0], &c, 1) < 0) _exit(1);
            _exit(0);
        }
        char ok = 0;
        taken_ = pid_ > 0 && read(ready_[0], &ok, 1) == 1 && ok == 'y';
    }
    ~LiveHolder() {
        if (pid_ > 0) {
            const char c = 'x';
            if (write(done_[1], &c, 1) == 1) waitpid(pid_, nullptr, 0);
        }
        for (int fd : {ready_[0], ready_[1], done_[0], done_[1]}) close(fd);
    }
    bool Taken() const { return taken_; }

private:
    int ready_[2] = {-1, -1}, done_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool taken_ = false;
};

}  // namespace

// The work folder that earlier versions kept in the temporary folder goes once its journals
// are replayed: wiped and removed when it is ours and nothing in it is in use, else left alone.
TEST(WorkFolder, EarlierWorkFolderGoesOnlyWhenOursAndUnused) {
    struct Case {
        const char* name;
        // Prepares the earlier folder (made 0700 with a leftover file before) and returns
        // a holder that lives through the removal, when the case needs one.
        std::function<std::unique_ptr<LiveHolder>(const std::string& folder, const std::string& root)> prepare;
        bool removed;
    };
    const Case cases[] = {
        {"leftover files, nothing in use", [](const std::string&, const std::string&) { return nullptr; }, true},
        {"a stale lock file of a killed cycle",
         [](const std::string& f, const std::string&) {
             vctest::writeFile(f + "/open-1-2.lock", "");
             return nullptr;
         },
         true},
        {"a lock held by a running cycle",
         [](const std::string& f, const std::string& r) {
             vctest::writeFile(r + "/opened.txt", "x");
             return std::make_unique<LiveHolder>([f, r] {
                 static FileOpenLock lock;
                 return lock.Acquire(r + "/opened.txt", f) == 0;
             });
         },
         false},
        {"a journal of a live run",
         [](const std::string& f, const std::string& r) {
             return std::make_unique<LiveHolder>([f, r] {
                 uint64_t id = 0;
                 return fl::JournalRecord(f, fl::JournalKind::WipeFile, {r + "/t"}, id) == 0;
             });
         },
         false},
        {"a journal whose entries wait for a later start",
         [](const std::string& f, const std::string&) {
             vctest::writeFile(f + "/journal-abc", "+1 W 2f78\n");
             chmod((f + "/journal-abc").c_str(), 0600);
             return nullptr;
         },
         false},
        {"open to others",
         [](const std::string& f, const std::string&) {
             chmod(f.c_str(), 0755);
             return nullptr;
         },
         false},
        {"another user's",
         [](const std::string& f, const std::string&) {
             EXPECT_EQ(chown(f.c_str(), 12345, 12345), 0);
             return nullptr;
         },
         false},
        {"a link to a folder of ours",
         [](const std::string& f, const std::string& r) {
             const std::string target = r + "/target";
             EXPECT_EQ(rename(f.c_str(), target.c_str()), 0);
             EXPECT_EQ(symlink(target.c_str(), f.c_str()), 0);
             return nullptr;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vctest::TestDir dir;
        const std::string folder = EarlierWorkFolder(dir.path());
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        vctest::writeFile(folder + "/left", "plain bytes");
        const std::unique_ptr<LiveHolder> holder = c.prepare(folder, dir.path());
        if (holder) {
            ASSERT_TRUE(holder->Taken());
        }
        EXPECT_EQ(RemoveEarlierWorkFolder(folder), c.removed);
        EXPECT_EQ(vctest::exists(folder), !c.removed);
        if (!c.removed) {
            EXPECT_EQ(vctest::readFile(folder + "/left"), "plain bytes");
        }
    }
    EXPECT_TRUE(RemoveEarlierWorkFolder("/nothing/here/veltrocase-0")) << "never there";
}

TEST(WorkFolder, DocumentsOrHome) {
    vctest::TestDir dir;
    mkdir(dir.file("Documents").c_str(), 0755);
    EXPECT_EQ(DocumentsOrHome(dir.file("Documents"), dir.path()), dir.file("Documents") + "/");
    EXPECT_EQ(DocumentsOrHome(dir.file("gone/"), dir.path()), dir.path() + "/");
    EXPECT_EQ(DocumentsOrHome("", dir.path() + "/"), dir.path() + "/");
}
