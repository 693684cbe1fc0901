// Paths that hold a NUL byte: the system would act on the part before it, so every call of
// the file layer refuses them and leaves that other file alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <string>

#include "platform/file/FileLayer.h"
#include "tests/common/TestDir.h"

using vctest::TestDir;

TEST(FilePaths, EveryCallRefusesAPathHoldingANul) {
    TestDir dir;
    // "notes.txt" exists and is what the system would see of "notes.txt\0/x/harmless".
    const std::string notes = dir.file("notes.txt");
    vctest::writeFile(notes, "keep me");
    chmod(notes.c_str(), 0400);
    const std::string nul = notes + std::string(1, '\0') + "/x/harmless";
    const std::string other = dir.file("other");
    vctest::writeFile(other, "other");

    struct Case {
        const char* name;
        std::function<int()> call;
    };
    const Case cases[] = {
        {"OpenRead", [&] { int fd; return fl::OpenRead(nul, fd); }},
        {"OpenReadWrite", [&] { int fd; return fl::OpenReadWrite(nul, fd); }},
        {"CreateNew", [&] { int fd; return fl::CreateNew(dir.file(std::string("new\0x", 5)), fd); }},
        {"CreateAlways", [&] { int fd; return fl::CreateAlways(nul, fd); }},
        {"CreateTemp folder", [&] { std::string p; int fd; return fl::CreateTemp(nul, "t", p, fd); }},
        {"CreateTemp prefix",
         [&] { std::string p; int fd; return fl::CreateTemp(dir.path(), std::string("t\0", 2), p, fd); }},
        {"MoveFile from", [&] { return fl::MoveFile(nul, dir.file("moved")); }},
        {"MoveFile to", [&] { return fl::MoveFile(other, nul); }},
        {"ReplaceFile from", [&] { return fl::ReplaceFile(nul, other); }},
        {"ReplaceFile to", [&] { return fl::ReplaceFile(other, nul); }},
        {"DeleteFile", [&] { return fl::DeleteFile(nul); }},
        {"ResetAttributes", [&] { return fl::ResetAttributes(nul); }},
        {"GetEntryInfo", [&] { fl::EntryInfo i; return fl::GetEntryInfo(nul, i); }},
        {"SetModifiedTime", [&] { return fl::SetModifiedTime(nul, 1000); }},
        {"FsyncFolder", [&] { return fl::FsyncFolder(dir.path() + std::string(1, '\0')); }},
        {"CheckPrivateFolder", [&] { return fl::CheckPrivateFolder(dir.path() + std::string(1, '\0')); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), EINVAL);
    }
    EXPECT_FALSE(fl::FileExists(nul));
    EXPECT_FALSE(fl::EntryExists(nul));

    // Nothing happened to the file before the NUL, nor to anything else in the folder.
    EXPECT_EQ(vctest::readFile(notes), "keep me");
    struct stat st;
    ASSERT_EQ(stat(notes.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0400u);
    EXPECT_NE(st.st_mtime, 1000);
    EXPECT_EQ(vctest::readFile(other), "other");
    EXPECT_EQ(vctest::listing(dir.path()), "notes.txt other");
}
