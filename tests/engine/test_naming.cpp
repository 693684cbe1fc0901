// Output names beside the source and the counter conversion.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "engine/Naming.h"
#include "tests/common/TestDir.h"

namespace {

using vctest::TestDir;

// Each case lists the source, the other files beside it and the expected name, all inside a fresh
// TestDir so that no earlier case's files count.
TEST(Naming, BesideTheSource) {
    struct Case {
        const char* source;
        std::vector<const char*> present;  // besides the source
        const char* expected;
    };
    // A parenthesised counter is dropped only when it reads as a non-negative number in a form
    // TextToInt32 accepts, so "x($1F).txt" falls back to "x.txt" but "a(-1).txt" gains "(1)"; the
    // bare name is tried first, then (1), (2) and on.
    const Case cases[] = {
        {"report.txt", {}, "report(1).txt"},
        {"report.txt", {"report(1).txt"}, "report(2).txt"},
        {"report(3).txt", {}, "report.txt"},
        {"report(3).txt", {"report.txt", "report(1).txt"}, "report(2).txt"},
        {"a(b).txt", {}, "a(b)(1).txt"},
        {"a(-1).txt", {}, "a(-1)(1).txt"},
        {"a(2)x(y).txt", {}, "a(2)x(y)(1).txt"},
        {"a(1)b.txt", {}, "a.txt"},
        {"x( 7).txt", {}, "x.txt"},
        {"x($1F).txt", {}, "x.txt"},
        {"x(0x1f).txt", {}, "x.txt"},
        {"x().txt", {}, "x()(1).txt"},
        {"x(99999999999).txt", {}, "x(99999999999)(1).txt"},
        {"archive.tar.gz", {}, "archive.tar(1).gz"},
        {".profile", {}, ".profile(1)"},
        {"noext", {}, "noext(1)"},
        // A base that would be empty keeps its counter.
        {"(3).txt", {}, "(3)(1).txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        TestDir dir;
        vctest::writeFile(dir.file(c.source), "s");
        for (const char* name : c.present) vctest::writeFile(dir.file(name), "p");
        EXPECT_EQ(MakeTargetName(dir.file(c.source), false), dir.file(c.expected));
        // With the flag set, the source's own path comes back, whatever else is present.
        EXPECT_EQ(MakeTargetName(dir.file(c.source), true), dir.file(c.source));
    }
}

TEST(Naming, FoldersDoNotCountAndAllTakenGivesNothing) {
    TestDir dir;
    vctest::writeFile(dir.file("r.txt"), "s");
    // A folder under the first counted name does not make that name taken.
    mkdir(dir.file("r(1).txt").c_str(), 0700);
    EXPECT_EQ(MakeTargetName(dir.file("r.txt"), false), dir.file("r(1).txt"));

    rmdir(dir.file("r(1).txt").c_str());
    // With r(1) to r(10000) all present, the search finds no free name and answers with an empty
    // string.
    for (int i = 1; i <= 10000; ++i) vctest::writeFile(dir.file("r(" + std::to_string(i) + ").txt"), "");
    EXPECT_EQ(MakeTargetName(dir.file("r.txt"), false), "");
}

// Hex takes "$", "x" or "0X", binary takes "%" and octal "&"; a 32-bit pattern such as "$FFFFFFFF"
// wraps to -1, but decimal text past 2147483647 fails.
TEST(Naming, TextToInt32) {
    const std::pair<const char*, long long> good[] = {
        {"7", 7}, {" \t7", 7}, {"+7", 7}, {"-7", -7}, {"$1F", 31}, {"x1f", 31}, {"0X1F", 31},
        {"%101", 5}, {"&17", 15}, {"2147483647", 2147483647}, {"-2147483648", -2147483648LL},
        {"$FFFFFFFF", -1}, {"-1", -1},
    };
    for (auto [text, value] : good) {
        int32_t v = 0;
        EXPECT_TRUE(TextToInt32(text, v)) << text;
        EXPECT_EQ(v, value) << text;
    }
    for (const char* text : {"", " ", "7 ", "1a", "$", "-", "2147483648", "%2", "&8", "$100000000", "0x"}) {
        int32_t v = 0;
        EXPECT_FALSE(TextToInt32(text, v)) << text;
    }
}

}  // namespace
