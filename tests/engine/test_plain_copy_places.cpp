// Where the plain bytes of an open-in-place copy go: decoded straight from the protected file
// into the copy in its private folder, never into the work folder or beside the protected
// file; a key the file's check refuses makes nothing at all.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "engine/Encode.h"
#include "engine/FileHelpers.h"
#include "engine/InPlaceCopy.h"
#include "engine/KeyCheck.h"
#include "tests/engine/EngineFixture.h"

namespace {

using namespace enginetest;
using vctest::listing;
using vctest::readFile;
using vctest::writeFile;

const std::string Line = "a line of the plain file, 0123456789\n";

// The plain file: Line again and again, so that any piece of it written anywhere holds Line.
std::string PlainOf(size_t size) {
    std::string s;
    while (s.size() < size) s += Line;
    s.resize(size);
    return s;
}

// Whether a regular file under root holds Line.
bool AnyFileHoldsPlain(const std::string& root) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec) && !it->is_symlink(ec) &&
            readFile(it->path().string()).find(Line) != std::string::npos)
            return true;
    }
    return false;
}

class PlainCopyPlaces : public EngineRun {
protected:
    // The protected form of plain at path, under password.
    void Protect(const std::string& path, const std::string& plain, const std::u16string& password) {
        UsePassword(password);
        writeFile(path, plain);
        std::string result;
        ASSERT_EQ(EncodeFile(result, path, nullptr, nullptr, nullptr, nullptr, nullptr, true), 0);
        ASSERT_FALSE(AnyFileHoldsPlain(fl::FolderOf(path)));
    }
};

// Before every creation, write and flush of the decoding (written behind, too), the work folder
// and the protected file's folder hold no plain byte; the copy holds the whole plain file.
TEST_F(PlainCopyPlaces, PlainBytesGoOnlyIntoTheCopy) {
    struct Case {
        const char* name;
        size_t size;
        bool copiesInMemory;
    };
    const Case cases[] = {
        {"200 KiB, copies on the disk", 200 * 1024, false},
        {"several batches written behind, copies on the disk", 1300000, false},
        {"200 KiB, copies in memory", 200 * 1024, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.copiesInMemory && !vctest::exists("/dev/shm")) continue;
        RuntimeFolder runtime(c.copiesInMemory ? "/dev/shm" : "");
        vctest::TestDir files;
        const std::string file = files.file("notes.txt");
        const std::string plain = PlainOf(c.size);
        Protect(file, plain, u"secret");
        const std::string base = InPlaceCopyBase();
        ASSERT_NE(base, RemoveBackslash(WorkFolder));

        std::atomic<int> looks{0};
        std::atomic<bool> plainOutside{false};
        auto look = [&] {
            ++looks;
            if (AnyFileHoldsPlain(Work()) || AnyFileHoldsPlain(files.path())) plainOutside = true;
        };
        for (int nth = 1; nth <= 300; ++nth)
            for (fl::Op op : {fl::Op::Create, fl::Op::Write, fl::Op::Fsync, fl::Op::Move})
                fl::InjectAction(op, nth, look);
        InPlaceCopy copy;
        const int code = OpenPlainCopy(file, base, copy);
        fl::ClearFaults();
        ASSERT_EQ(code, 0);
        look();
        EXPECT_GT(looks.load(), 3);
        EXPECT_FALSE(plainOutside.load()) << "plain bytes outside the copy's folder";
        EXPECT_EQ(copy.Copy.rfind(base + "/open-", 0), 0u) << copy.Copy;
        EXPECT_TRUE(readFile(copy.Copy) == plain);
        DiscardPlainCopy(copy);
        EXPECT_EQ(listing(base), "");
    }
}

// A password that the file's key check refuses gives WrongKeyCode before anything is created:
// no copy, no folder, no journal entry, and the file as it was.
TEST_F(PlainCopyPlaces, RefusedKeyMakesNothing) {
    RuntimeFolder runtime;
    vctest::TestDir files;
    const std::string file = files.file("notes.txt");
    Protect(file, PlainOf(5000), u"secret");
    const std::string before = readFile(file);
    const std::string base = InPlaceCopyBase();
    UsePassword(u"wrong");
    bool created = false;
    fl::InjectAction(fl::Op::Create, 1, [&] { created = true; });
    InPlaceCopy copy;
    EXPECT_EQ(OpenPlainCopy(file, base, copy), WrongKeyCode);
    fl::ClearFaults();
    EXPECT_FALSE(created);
    EXPECT_EQ(listing(base), "");
    EXPECT_EQ(listing(Work()), "");
    EXPECT_TRUE(readFile(file) == before);
    EXPECT_TRUE(copy.Copy.empty());
}

}  // namespace
