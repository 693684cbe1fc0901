// Directory entries: existence, information, times, attribute reset and removal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/file/FileLayer.h"
#include "tests/common/TestDir.h"

using vctest::TestDir;

namespace {

// Each test builds its own folder with one entry of each kind: a five-byte regular file, a folder,
// links to both, a link whose target does not exist and a fifo. The link targets are relative, so
// they resolve inside the same folder.
struct Fixture {
    TestDir dir;
    Fixture() {
        vctest::writeFile(dir.file("file"), "12345");
        mkdir(dir.file("folder").c_str(), 0700);
        (void)!symlink("file", dir.file("link-file").c_str());
        (void)!symlink("folder", dir.file("link-folder").c_str());
        (void)!symlink("nowhere", dir.file("dangling").c_str());
        mkfifo(dir.file("fifo").c_str(), 0600);
    }
};

}  // namespace

// FileExists is expected true for every entry that is not a folder, including links, even dangling
// ones. EntryExists is expected true for any entry at all. GetEntryInfo reports a link only as a
// link, never as the kind of its target.
TEST(FileEntries, ExistenceAndKindWithoutFollowingLinks) {
    Fixture f;
    struct Case {
        const char* name;
        bool fileExists, entryExists, regular, folder, link;
    };
    const Case cases[] = {
        {"file", true, true, true, false, false},
        {"folder", false, true, false, true, false},
        {"link-file", true, true, false, false, true},
        {"link-folder", true, true, false, false, true},
        {"dangling", true, true, false, false, true},
        {"fifo", true, true, false, false, false},
        {"missing", false, false, false, false, false},
        {"file/", false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = f.dir.file(c.name);
        EXPECT_EQ(fl::FileExists(p), c.fileExists);
        EXPECT_EQ(fl::EntryExists(p), c.entryExists);
        fl::EntryInfo info;
        // Missing entries expect ENOENT, except a name whose fifth character is a slash. Only
        // "file/" has one: a slash after a regular file, which gives ENOTDIR. "missing" has 'i'
        // there.
        EXPECT_EQ(fl::GetEntryInfo(p, info), c.entryExists ? 0 : (c.name[4] == '/' ? ENOTDIR : ENOENT));
        // The flags are compared for failing entries too, so GetEntryInfo must leave them false
        // when it fails.
        EXPECT_EQ(info.IsRegular, c.regular);
        EXPECT_EQ(info.IsFolder, c.folder);
        EXPECT_EQ(info.IsSymlink, c.link);
    }
    fl::EntryInfo info;
    ASSERT_EQ(fl::GetEntryInfo(f.dir.file("file"), info), 0);
    EXPECT_EQ(info.Size, 5);
}

TEST(FileEntries, TimesAreSetOnTheEntryItself) {
    Fixture f;
    fl::EntryInfo before, info;
    ASSERT_EQ(fl::GetEntryInfo(f.dir.file("file"), before), 0);
    // The 500 is the nanosecond part. It is read back through the link name, which GetEntryInfo
    // does not follow, so this is the link's own time.
    ASSERT_EQ(fl::SetModifiedTime(f.dir.file("link-file"), 1000000000, 500), 0);
    ASSERT_EQ(fl::GetEntryInfo(f.dir.file("link-file"), info), 0);
    EXPECT_EQ(info.ModifiedSec, 1000000000);
    EXPECT_EQ(info.ModifiedNsec, 500);
    ASSERT_EQ(fl::GetEntryInfo(f.dir.file("file"), info), 0);
    EXPECT_EQ(info.ModifiedSec, before.ModifiedSec);  // the link's target is not touched
    ASSERT_EQ(fl::SetModifiedTime(f.dir.file("folder"), 1200000000), 0);
    ASSERT_EQ(fl::GetEntryInfo(f.dir.file("folder"), info), 0);
    EXPECT_EQ(info.ModifiedSec, 1200000000);
    EXPECT_EQ(fl::SetModifiedTime(f.dir.file("missing"), 1), ENOENT);
}

// Only a regular file gets its mode changed. A folder is accepted and keeps 0700, a link or a fifo
// is refused with EINVAL, and a missing name gives ENOENT.
TEST(FileEntries, ResetAttributesMakesOnlyRegularFilesOwnerWritable) {
    Fixture f;
    ASSERT_EQ(chmod(f.dir.file("file").c_str(), 0444), 0);
    struct Case { const char* name; int expect; };
    const Case cases[] = {
        {"link-file", EINVAL},  // first, so that the target is still read-only afterwards
        {"file", 0},
        {"folder", 0},
        {"fifo", EINVAL},
        {"missing", ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        struct stat st;
        ASSERT_EQ(stat(f.dir.file("file").c_str(), &st), 0);
        if (std::string(c.name) == "link-file") {
            EXPECT_EQ(st.st_mode & 0777, 0444u);
        }
        EXPECT_EQ(fl::ResetAttributes(f.dir.file(c.name)), c.expect);
    }
    struct stat st;
    ASSERT_EQ(stat(f.dir.file("file").c_str(), &st), 0);
    // From 0444 only the owner's write bit is added: 0444 | 0200 = 0644.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ASSERT_EQ(stat(f.dir.file("folder").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The link goes before its target, so the later delete of "file" returning 0 shows that removing
// the link left the target in place. A folder is refused with EISDIR and stays.
TEST(FileEntries, DeleteRemovesNamesButNotFolders) {
    Fixture f;
    struct Case { const char* name; int expect; bool gone; };
    const Case cases[] = {
        {"link-file", 0, true},
        {"file", 0, true},
        {"dangling", 0, true},
        {"folder", EISDIR, false},
        {"missing", ENOENT, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fl::DeleteFile(f.dir.file(c.name)), c.expect);
        EXPECT_EQ(fl::EntryExists(f.dir.file(c.name)), !c.gone);
    }
    EXPECT_EQ(fl::FsyncFolder(f.dir.path()), 0);
    EXPECT_EQ(fl::FsyncFolder(f.dir.file("missing")), ENOENT);
}

// FolderOf works on the text alone: the part before the last slash, "/" when that slash is the
// first character, and "." when there is none. A backslash is an ordinary character.
TEST(FileEntries, FolderOf) {
    struct Case { const char* path; const char* folder; };
    const Case cases[] = {
        {"/a/b", "/a"}, {"/a/b/c.txt", "/a/b"}, {"/b", "/"}, {"b", "."}, {"a/b", "a"},
        {"/a\\b", "/"},
    };
    for (const auto& c : cases) EXPECT_EQ(fl::FolderOf(c.path), c.folder) << c.path;
}
