// File size and path helpers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/FileHelpers.h"
#include "platform/file/FileLayer.h"
#include "tests/common/TestDir.h"

using vctest::TestDir;

// FileSizeOf looks up the exact name: wildcard characters and backslashes are plain characters, a
// folder reports 0, and a symbolic link reports its own entry.
TEST(FileSizeOf, SizesFromTheDirectoryEntry) {
    TestDir dir;
    vctest::writeFile(dir.file("empty"), "");
    vctest::writeFile(dir.file("a*b"), "123");
    vctest::writeFile(dir.file("axb"), "12345");
    vctest::writeFile(dir.file("q?"), "1234567");
    vctest::writeFile(dir.file("back\\slash"), "1234");
    mkdir(dir.file("folder").c_str(), 0700);
    vctest::writeFile(dir.file("folder/inner"), std::string(5000, 'x'));
    // The link's target "axb" is relative, so it resolves inside the test folder; the link itself
    // still sizes as 0.
    ASSERT_EQ(symlink("axb", dir.file("link").c_str()), 0);

    struct Case { const char* name; int64_t size; };
    const Case cases[] = {
        {"missing", -1},
        {"empty", 0},
        {"folder", 0},      // the folder's own entry
        {"folder/", -1},    // with a trailing delimiter nothing is found
        {"folder/inner", 5000},
        {"a*b", 3},         // the exact name, not a pattern
        {"a?b", -1},        // no such name, although "axb" would match a pattern
        {"q?", 7},
        {"*", -1},
        {"back\\slash", 4},
        {"link", 0},        // the link's own entry; its target is not followed
    };
    // Each failure is tagged with its case name.
    for (const auto& c : cases) EXPECT_EQ(FileSizeOf(dir.file(c.name)), c.size) << c.name;
    EXPECT_EQ(FileSizeOf(""), -1);
    EXPECT_EQ(FileSizeOf("/"), -1);
    EXPECT_TRUE(LongPathPrefix.empty());
}

// The handle stays open until the end of the test, so the size is read while another handle holds
// the file open.
TEST(FileSizeOf, HeldFileStillHasASize) {
    TestDir dir;
    vctest::writeFile(dir.file("held"), "abcdef");
    fl::FileHandle h;
    ASSERT_EQ(fl::OpenReadWrite(dir.file("held"), h.ref()), 0);
    EXPECT_EQ(FileSizeOf(dir.file("held")), 6);
}

TEST(FileSizeOf, FileOver4GiBHasItsFull64BitSize) {
    TestDir dir;
    const std::string path = dir.file("sparse");
    // (5 << 30) + 7 = 5368709127, above 2^32, so a size kept in 32 bits would lose its top bits;
    // ftruncate makes the file sparse, so no data is written.
    const int64_t size = (int64_t{5} << 30) + 7;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    int r = ftruncate(fd, size);
    close(fd);
    // Only the ftruncate result decides the skip; the descriptor is closed first either way.
    if (r != 0) GTEST_SKIP() << "this file system cannot hold a 5 GiB sparse file";
    EXPECT_EQ(FileSizeOf(path), size);
    // The same path twice sums to 2 × 5368709127 = 10737418254, so TotalSizeOf's total must also
    // stay in 64 bits.
    std::vector<std::string> list{path, path};
    EXPECT_EQ(TotalSizeOf(&list), 2 * size);
}

// Each missing name adds -1: 100 + 200 - 1 = 299, two missing give -2, a repeated name is counted
// each time, and a null list gives 0.
TEST(TotalSizeOf, SumsSizesAndCountsMinusOneForMissingNames) {
    TestDir dir;
    vctest::writeFile(dir.file("a"), std::string(100, 'a'));
    vctest::writeFile(dir.file("b"), std::string(200, 'b'));
    struct Case { std::vector<std::string> names; int64_t total; };
    const Case cases[] = {
        {{}, 0},
        {{"a", "b", "missing"}, 299},
        {{"missing", "missing"}, -2},
        {{"a", "a"}, 200},
    };
    for (const auto& c : cases) {
        std::vector<std::string> list;
        for (const auto& n : c.names) list.push_back(dir.file(n));
        EXPECT_EQ(TotalSizeOf(&list), c.total) << testing::PrintToString(c.names);
    }
    EXPECT_EQ(TotalSizeOf(nullptr), 0);
}

TEST(PathDelimiter, AddAndRemoveInBothTextForms) {
    struct Case { std::string text, added, removed; };
    const Case cases[] = {
        {"", "", ""},
        {"/", "/", "/"},  // the root keeps its delimiter
        {"home", "home/", "home"},
        {"/home", "/home/", "/home"},
        {"/home/", "/home/", "/home"},
        {"/home//", "/home//", "/home/"},  // at most one is removed
        {"/data\\", "/data\\/", "/data\\"},  // "\" is a character of the name
        {"C:", "C:/", "C:"},
        {"/B\xC3\xBC" "cher", "/B\xC3\xBC" "cher/", "/B\xC3\xBC" "cher"},
    };
    // UTF-8 to UTF-16 for the one- and two-byte sequences of the table.
    auto wide = [](const std::string& s) {
        std::u16string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            // Only a lead byte of 0xC0 or above with a following byte is combined: its low five
            // bits become the upper bits and the next byte's low six the lower ones; every other
            // byte is widened as it stands.
            if (c >= 0xC0 && i + 1 < s.size())
                out.push_back(static_cast<char16_t>(((c & 0x1F) << 6) | (s[++i] & 0x3F)));
            else
                out.push_back(c);
        }
        return out;
    };
    // Each case is checked in both the narrow and the char16_t form, so both overloads must give
    // the same results.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(AddBackslash(c.text), c.added);
        EXPECT_EQ(RemoveBackslash(c.text), c.removed);
        EXPECT_TRUE(AddBackslash(wide(c.text)) == wide(c.added));
        EXPECT_TRUE(RemoveBackslash(wide(c.text)) == wide(c.removed));
    }
    // A UTF-16 literal checks the wide overload on text that does not come from the lambda.
    EXPECT_TRUE(AddBackslash(std::u16string(u"/B\u00FCcher")) == u"/B\u00FCcher/");
}
