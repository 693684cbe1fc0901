// Encoding and decoding runs: stored files of all three kinds, round trips beside and in
// place (work folder on the same and on another file system), cancels, refused keys and the
// protection of names that a run did not create.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "engine/Decode.h"
#include "engine/Encode.h"
#include "engine/FileHelpers.h"
#include "engine/ProtectedFile.h"
#include "tests/engine/EngineFixture.h"

namespace {

using namespace enginetest;
using vctest::listing;
using vctest::readFile;
using vctest::writeFile;

// The cipher in its closed form, written out independently of the engine's state object.
std::string ClosedFormEncode(const std::u16string& key, int seed, int m, const std::string& plain) {
    // The key's code units are summed into a 32-bit value, and the seed and m are added. Only the
    // low byte becomes f, so the sum wraps modulo 256. An empty plain text returns an empty string
    // without reading the key.
    uint32_t sum = 0;
    for (char16_t u : key) sum += u;
    const uint8_t f = uint8_t(sum + uint32_t(seed) + uint32_t(m));
    std::string out(plain.size(), '\0');
    uint8_t xPrev = 0, pPrev = 0;
    for (size_t i = 0; i < plain.size(); ++i) {
        // Only the low byte of each key unit is used, and the key repeats over the text: byte i
        // uses key unit i modulo the key length.
        uint8_t k = uint8_t(key[i % key.size()]);
        uint8_t p = uint8_t(plain[i]);
        // Byte 0 is k+p+f. Each later byte also chains the previous cipher byte and the previous
        // plain byte, all modulo 256. For example, with key {1}, seed 0 and m 0, f is 1. Plain
        // bytes 2,3 then give 1+2+1=4, and 1+3+4-1+2=9.
        uint8_t x = i == 0 ? uint8_t(k + p + f) : uint8_t(k + p + xPrev - f + pPrev);
        out[i] = char(x);
        xPrev = x;
        pPrev = p;
    }
    return out;
}

// The 256-byte block holds ten digits, 55 bytes of 0xA5, the two start characters, four marker
// characters and 185 zero bytes. After the 90-byte signature it gives the 346-byte header that the
// size checks below count. m is passed apart from startHex, so a case can pair any start text with
// the value a decoder is expected to derive from it.
std::string StoredFile(const char* marker, const char* startHex, const std::u16string& key, int seed, int m,
                       const std::string& plain) {
    // Block offsets: digits at 0..9, filler at 10..64, start text at 65..66, marker at 67..70 and
    // zeros from 71. These match the offsets that the encode test reads back at 90 plus each
    // offset.
    std::string block = "1705320000" + std::string(55, '\xA5');
    block += startHex;
    block += std::string(marker, 4);
    block += std::string(185, '\x00');
    return std::string(FileSignature) + block + ClosedFormEncode(key, seed, m, plain);
}

class Runs : public EngineRun {};

// Files as the Windows program stored them, made here from fixed keys and start values.
TEST_F(Runs, StoredFilesOfAllKindsDecode) {
    const std::string plain = Bytes(40000, 7);
    struct Case {
        const char* marker;
        const char* hex;
        int m;
        const std::u16string* key;
        const int* seed;
    };
    // The table expects several things: lowercase hex gives the same start value; a start text
    // that is not hex gives m 0; the marker is compared case-sensitively. A marker other than
    // "SHA4" or "SHA2", such as "sha4" or "MD5!", is decoded with the Md5 key and seed.
    const Case cases[] = {
        {"SHA4", "A7", 0xA7, &Sha4Key, &Sha4Seed}, {"SHA4", "a7", 0xA7, &Sha4Key, &Sha4Seed},
        {"SHA4", "Zz", 0, &Sha4Key, &Sha4Seed},    {"SHA2", "3C", 0x3C, &Sha2Key, &Sha2Seed},
        {"sha4", "FF", 0xFF, &Md5Key, &Md5Seed},   {"MD5!", "00", 0, &Md5Key, &Md5Seed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.marker) + " " + c.hex);
        // The same source name is reused for every case; its output is unlinked at the end of the
        // loop so that each case again gets the "(1)" name.
        std::string source = dir.file("stored.vc");
        writeFile(source, StoredFile(c.marker, c.hex, *c.key, *c.seed, c.m, plain));
        RecordingBar fileBar, totalBar;
        totalBar.pos_ = 10;
        std::string result;
        // The arguments are the result, the source, the file and overall bars, three labels and
        // the in-place switch. The return value is 0 on success or an errno code, as the later
        // tests show.
        EXPECT_EQ(DecodeFile(result, source, &fileBar, &totalBar, nullptr, nullptr, nullptr, false), 0);
        EXPECT_EQ(result, dir.file("stored(1).vc"));
        EXPECT_TRUE(readFile(result) == plain);
        // The overall bar starts at 10, which proves that a run adds the whole stored size (346 +
        // 40000) to it rather than setting it.
        EXPECT_EQ(totalBar.pos_, 10 + 346 + 40000);
        EXPECT_EQ(fileBar.max_, 346 + 40000);
        // After a decode, the file bar is expected back at 0 while its maximum stays at the stored
        // size; the encode test below expects the bar left full.
        EXPECT_EQ(fileBar.pos_, 0);
        ::unlink(result.c_str());
    }
    // A beside decode adds no list row, unlike the encode below, which adds its result.
    EXPECT_TRUE(added.empty());
}

TEST_F(Runs, EncodeWritesTheHeaderAndTheCipherText) {
    uint8_t counter = 0;
    // The counter makes the header's random bytes 0, 1, 2 and so on, so that fixed offsets can be
    // checked.
    SetRandomByteSource([&] { return counter++; });
    const std::string plain = Bytes(70000, 3);
    std::string source = dir.file("plain.txt");
    writeFile(source, plain);
    RecordingBar fileBar, totalBar;
    RecordingLabel title, action, name;
    totalBar.pos_ = 0;
    std::string result;
    ASSERT_EQ(EncodeFile(result, source, &fileBar, &totalBar, &title, &action, &name, false), 0);
    EXPECT_EQ(result, dir.file("plain(1).txt"));
    std::string out = readFile(result);
    // The expected size is the 346-byte header plus the unchanged length of the plain text; the
    // cipher adds no padding.
    ASSERT_EQ(out.size(), 346u + plain.size());
    EXPECT_EQ(out.substr(0, 90), FileSignature);
    // Ten stamp digits, then random bytes 0..54 up to offset 65, start value 55 = "37".
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(isdigit(uint8_t(out[90 + i])));
    EXPECT_EQ(uint8_t(out[90 + 10]), 0);
    EXPECT_EQ(uint8_t(out[90 + 64]), 54);
    // The random source gave bytes 0..54 for offsets 10..64, so the next value, 55, becomes the
    // start value. It is written as two uppercase hex digits before the marker, and byte 71 then
    // holds 56 from the same counter.
    EXPECT_EQ(out.substr(90 + 65, 6), "37SHA4");
    EXPECT_EQ(uint8_t(out[90 + 71]), 56);
    // The cipher part must equal the closed form with the start value 55 as m, which ties the
    // header to the key stream.
    EXPECT_TRUE(out.substr(346) == ClosedFormEncode(Sha4Key, Sha4Seed, 55, plain));
    EXPECT_EQ(readFile(source), plain);

    EXPECT_EQ(title.captions, std::vector<std::string>{"T28"});
    EXPECT_EQ(action.captions, std::vector<std::string>{"T29 \"plain.txt\"..."});
    EXPECT_EQ(name.captions, std::vector<std::string>{"T30 \"plain(1).txt\""});
    EXPECT_EQ(added, std::vector<std::string>{result});
    // For encode, the file bar's maximum is the plain size alone, without the 346 header bytes,
    // and the overall bar advances by that same amount.
    EXPECT_EQ(fileBar.max_, 70000);
    EXPECT_EQ(fileBar.pos_, 70000);
    EXPECT_EQ(totalBar.pos_, 70000);
}


// Each case is a size, whether the run is in place, and whether the work folder is on another file
// system.
class RoundTrip : public EngineRun, public ::testing::WithParamInterface<std::tuple<size_t, bool, bool>> {};

TEST_P(RoundTrip, DecodeGivesBackThePlainFile) {
    auto [size, inPlace, otherFileSystem] = GetParam();
    // The other-file-system case is skipped where /dev/shm is absent; otherwise Bind sets it up.
    if (otherFileSystem) {
        if (!vctest::exists("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
        Bind("/dev/shm");
    }
    // The size also seeds the generated bytes, so each size gets different contents.
    const std::string plain = Bytes(size, uint32_t(size));
    std::string source = dir.file("data.bin");
    writeFile(source, plain);
    RecordingBar fileBar, totalBar;
    RecordingLabel title;
    std::string encoded, decoded;
    ASSERT_EQ(EncodeFile(encoded, source, &fileBar, &totalBar, &title, nullptr, nullptr, inPlace), 0);
    // In place, the protected file keeps the source name; beside, it takes the first free "(n)"
    // name.
    ASSERT_EQ(encoded, inPlace ? source : dir.file("data(1).bin"));
    EXPECT_EQ(FileSizeOf(encoded), int64_t(346 + size));
    EXPECT_TRUE(IsProtectedFile(encoded));
    EXPECT_TRUE(IsSha4File(encoded));
    ASSERT_EQ(DecodeFile(decoded, encoded, &fileBar, &totalBar, &title, nullptr, nullptr, inPlace), 0);
    ASSERT_FALSE(decoded.empty());
    EXPECT_TRUE(readFile(decoded) == plain);
    if (inPlace) {
        EXPECT_EQ(decoded, source);
        EXPECT_EQ(listing(dir.path()), "data.bin");
        // The source's row is removed by its wipe and added again after the encode.
        EXPECT_EQ(removed, (std::vector<std::string>{source, source}));
        EXPECT_EQ(added, std::vector<std::string>{source});
    } else {
        // data.bin and data(1).bin both exist, so the expected name is data(2).bin, not
        // data(1)(1).bin.
        EXPECT_EQ(decoded, dir.file("data(2).bin"));
        EXPECT_EQ(readFile(source), plain);
        EXPECT_TRUE(removed.empty());
    }
    // Every case, including the one on the other file system, must leave the work folder empty.
    EXPECT_EQ(listing(Work()), "");
}

// The sizes cover an empty file, one byte, both sides of the 32768-byte block, and one byte past
// two blocks. Crossed with the two flags they give 24 cases.
INSTANTIATE_TEST_SUITE_P(Sizes, RoundTrip,
                         ::testing::Combine(::testing::Values(0, 1, 32767, 32768, 32769, 65537), ::testing::Bool(),
                                            ::testing::Bool()));

TEST_F(Runs, CancelAtTheCall) {
    for (bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "beside");
        std::string source = dir.file("c.txt");
        writeFile(source, Bytes(50000, 1));
        // The cancel is raised before the call; it is expected to give 0 with an empty result
        // rather than an error code.
        CancelFlag = 1;
        // The result is preset to "x" so that the run is seen to clear it.
        std::string result = "x";
        bool outputSeen = false;
        // This records whether an output existed while events were processed: the work folder in
        // place, the source's folder beside. Encode is thus expected to create its output before
        // it honours the cancel, and to remove that output again.
        onMessages = [&] { outputSeen = outputSeen || !listing(inPlace ? Work() : dir.path()).empty(); };
        EXPECT_EQ(EncodeFile(result, source, nullptr, nullptr, nullptr, nullptr, nullptr, inPlace), 0);
        EXPECT_EQ(result, "");
        EXPECT_TRUE(outputSeen);
        EXPECT_EQ(readFile(source), Bytes(50000, 1));
        EXPECT_EQ(listing(dir.path()), "c.txt");
        EXPECT_EQ(listing(Work()), "");
        EXPECT_TRUE(added.empty());

        // Decoding does not start at all: no label, no event processing.
        writeFile(source, StoredFile("SHA4", "00", Sha4Key, Sha4Seed, 0, "abc"));
        RecordingLabel title, action;
        // The message counter is reset so that the decode call alone is counted.
        messages = 0;
        result = "x";
        EXPECT_EQ(DecodeFile(result, source, nullptr, nullptr, &title, &action, nullptr, inPlace), 0);
        EXPECT_EQ(result, "");
        EXPECT_EQ(messages, 0);
        EXPECT_TRUE(title.captions.empty() && action.captions.empty());
        EXPECT_EQ(listing(dir.path()), "c.txt");
        CancelFlag = 0;
        ::unlink(source.c_str());
    }
}

// A cancel raised while the events of the last block are processed removes the finished output.
TEST_F(Runs, CancelDuringTheLastBlocksEvents) {
    for (bool decode : {false, true}) {
        for (bool inPlace : {false, true}) {
            SCOPED_TRACE(std::string(decode ? "decode " : "encode ") + (inPlace ? "in place" : "beside"));
            std::string source = dir.file("l.txt");
            const std::string content = decode ? StoredFile("SHA4", "12", Sha4Key, Sha4Seed, 0x12, Bytes(70000, 2))
                                               : Bytes(70000, 2);
            writeFile(source, content);
            RecordingBar fileBar;
            onMessages = [&] {
                // The cancel is raised once the file bar is full, that is, after the last block
                // has been written, so the run must still drop finished output.
                if (fileBar.max_ > 0 && fileBar.pos_ == fileBar.max_) CancelFlag = 1;
            };
            std::string result = "x";
            int code = decode ? DecodeFile(result, source, &fileBar, nullptr, nullptr, nullptr, nullptr, inPlace)
                              : EncodeFile(result, source, &fileBar, nullptr, nullptr, nullptr, nullptr, inPlace);
            EXPECT_EQ(code, 0);
            // The run leaves CancelFlag as it found it; the test clears it itself.
            EXPECT_EQ(CancelFlag, 1);
            EXPECT_EQ(result, "");
            // Even in place, the source must keep its exact contents when the cancel comes this
            // late.
            EXPECT_TRUE(readFile(source) == content);
            EXPECT_EQ(listing(dir.path()), "l.txt");
            EXPECT_EQ(listing(Work()), "");
            EXPECT_TRUE(added.empty());
            CancelFlag = 0;
            onMessages = nullptr;
        }
    }
}

// Contents of several batches: the bytes are those of the closed form, and the bars, the
// taskbar and the cancel test still go block by block.
TEST_F(Runs, LargeContentsGoBlockByBlock) {
    // 3 MiB plus 777 bytes ends part-way through a block.
    const std::string plain = Bytes(3 * 1024 * 1024 + 777, 21);
    CommandLineFile = "/open/in/place";
    for (bool decode : {false, true}) {
        SCOPED_TRACE(decode ? "decode" : "encode");
        std::string source = dir.file("big.bin");
        const std::string content = decode ? StoredFile("SHA4", "5C", Sha4Key, Sha4Seed, 0x5C, plain) : plain;
        writeFile(source, content);
        RecordingBar fileBar, totalBar;
        totalBar.pos_ = 0;
        int64_t last = 0, widest = 0;
        onMessages = [&] {
            // widest keeps the largest advance of the file bar between two event passes; negative
            // positions are not taken as the last value.
            if (fileBar.pos_ > last) widest = std::max(widest, fileBar.pos_ - last);
            if (fileBar.pos_ >= 0) last = fileBar.pos_;
        };
        taskbar.clear();
        std::string result;
        int code = decode ? DecodeFile(result, source, &fileBar, &totalBar, nullptr, nullptr, nullptr, false)
                          : EncodeFile(result, source, &fileBar, &totalBar, nullptr, nullptr, nullptr, false);
        ASSERT_EQ(code, 0);
        const std::string out = readFile(result);
        if (decode) {
            EXPECT_TRUE(out == plain);
        } else {
            ASSERT_EQ(out.size(), 346 + plain.size());
            // The real random source is in use here, so the start value is read back from the
            // header block at offset 90 before the closed form is compared.
            EXPECT_TRUE(out.substr(346) == ClosedFormEncode(Sha4Key, Sha4Seed, StartValueOfHeaderBlock(
                                                                reinterpret_cast<const uint8_t*>(out.data()) + 90),
                                                            plain));
        }
        // At most one 32768-byte block may pass between event passes.
        EXPECT_LE(widest, 32768);
        EXPECT_EQ(totalBar.pos_, int64_t(content.size()));
        // One taskbar step per block.
        const size_t blocks = (346 + plain.size() + 32767) / 32768;
        EXPECT_EQ(taskbar.size(), blocks);
        // The last taskbar step reports the whole content size as both position and maximum.
        EXPECT_EQ(taskbar.back(), std::make_pair(int64_t(content.size()), int64_t(content.size())));
        ::unlink(result.c_str());
    }
}

// A cancel raised in the middle of a large file is seen within the block it was raised in.
TEST_F(Runs, CancelInALargeFileEndsWithinABlock) {
    const std::string plain = Bytes(3 * 1024 * 1024, 22);
    for (bool decode : {false, true}) {
        for (bool inPlace : {false, true}) {
            SCOPED_TRACE(std::string(decode ? "decode " : "encode ") + (inPlace ? "in place" : "beside"));
            std::string source = dir.file("c.bin");
            const std::string content = decode ? StoredFile("SHA4", "07", Sha4Key, Sha4Seed, 7, plain) : plain;
            writeFile(source, content);
            RecordingBar fileBar;
            // The run's own progress: the removal of its output gives the bar another maximum.
            int64_t raisedAt = -1, reached = 0;
            onMessages = [&] {
                // Only event passes from the run's own progress count here; those from the removal
                // of its output show another maximum and are skipped.
                if (fileBar.max_ != int64_t(content.size())) return;
                reached = fileBar.pos_;
                // The cancel is raised once, at the first position past 1500000, which is about
                // halfway through the contents.
                if (raisedAt < 0 && fileBar.pos_ > 1500000) {
                    raisedAt = fileBar.pos_;
                    CancelFlag = 1;
                }
            };
            std::string result = "x";
            int code = decode ? DecodeFile(result, source, &fileBar, nullptr, nullptr, nullptr, nullptr, inPlace)
                              : EncodeFile(result, source, &fileBar, nullptr, nullptr, nullptr, nullptr, inPlace);
            EXPECT_EQ(code, 0);
            EXPECT_EQ(result, "");
            ASSERT_GE(raisedAt, 0);
            // The run may advance by at most one more block after the cancel is raised.
            EXPECT_LE(reached, raisedAt + 32768);
            // The cancelled run, in place or beside, must leave the source byte-for-byte as
            // written and no file in either folder.
            EXPECT_TRUE(readFile(source) == content);
            EXPECT_EQ(listing(dir.path()), "c.bin");
            EXPECT_EQ(listing(Work()), "");
            CancelFlag = 0;
            onMessages = nullptr;
        }
    }
}

// An in-place run moves the overall bar by the bytes it really handled: the contents once
// and the source's three wipe passes, which is what the batch dialogs count as its maximum.
TEST_F(Runs, InPlaceRunsMoveTheBarsByTheRealBytes) {
    for (size_t size : {size_t(0), size_t(10), size_t(40000)}) {
        SCOPED_TRACE(size);
        std::string source = dir.file("s.txt");
        writeFile(source, Bytes(size, 8));
        RecordingBar fileBar, totalBar;
        totalBar.pos_ = 0;
        RecordingLabel label;
        std::string result;
        ASSERT_EQ(EncodeFile(result, source, &fileBar, &totalBar, &label, nullptr, nullptr, true), 0);
        // An in-place encode counts the contents once plus three wipe passes of the source. For
        // 40000 bytes that is 160000, and for an empty file 0.
        EXPECT_EQ(totalBar.pos_, 4 * int64_t(size));
        EXPECT_EQ(fileBar.pos_, fileBar.max_);  // the wipe's bar, full

        const int64_t protectedSize = 346 + int64_t(size);
        totalBar.pos_ = 0;
        ASSERT_EQ(DecodeFile(result, source, &fileBar, &totalBar, &label, nullptr, nullptr, true), 0);
        // Decode in place counts its 346-byte-larger source the same way: for size 10 the total is
        // 4 × 356 = 1424, and for size 0 it is 1384.
        EXPECT_EQ(totalBar.pos_, 4 * protectedSize);
        EXPECT_EQ(readFile(source), Bytes(size, 8));
    }
}

TEST_F(Runs, EmptyKeyIsRefused) {
    std::string source = dir.file("k.txt");
    writeFile(source, "plain");
    // After StoreKey with an empty key, both directions are expected to return EINVAL.
    StoreKey(Sha4Key, u"");
    std::string result = "x";
    EXPECT_EQ(EncodeFile(result, source, nullptr, nullptr, nullptr, nullptr, nullptr, false), EINVAL);
    EXPECT_EQ(result, "");
    // The stored file is made with a key of its own; the refusal depends on the stored key. An
    // in-place decode is refused before anything reaches the work folder.
    writeFile(source, StoredFile("SHA4", "00", u"k", 1, 0, "plain"));
    EXPECT_EQ(DecodeFile(result, source, nullptr, nullptr, nullptr, nullptr, nullptr, true), EINVAL);
    EXPECT_EQ(result, "");
    EXPECT_EQ(listing(dir.path()), "k.txt");
    EXPECT_EQ(listing(Work()), "");
}

// A run creates its outputs new: a leftover work file and a name that appears after the
// naming are never emptied or removed.
TEST_F(Runs, NamesTakenByOthersStayWhole) {
    std::string source = dir.file("w.txt");
    writeFile(source, "plain text");
    // A leftover file in the work folder shares the source's name; the in-place run must create
    // its work file under some other name.
    writeFile(Work() + "/w.txt", "only copy of an earlier result");
    std::string result;
    ASSERT_EQ(EncodeFile(result, source, nullptr, nullptr, nullptr, nullptr, nullptr, true), 0);
    EXPECT_EQ(result, source);
    EXPECT_EQ(readFile(Work() + "/w.txt"), "only copy of an earlier result");
    // After the run only the leftover remains in the work folder, so the run's own work file was
    // removed.
    EXPECT_EQ(listing(Work()), "w.txt");

    // The beside name turns up between the naming and the create.
    writeFile(source, "plain text");
    onMessages = [&] {
        // w(1).txt is created during event processing after the name was chosen. The run must then
        // fail to create it and move on to w(2).txt without touching it.
        if (!vctest::exists(dir.file("w(1).txt"))) writeFile(dir.file("w(1).txt"), "intruder");
    };
    ASSERT_EQ(EncodeFile(result, source, nullptr, nullptr, nullptr, nullptr, nullptr, false), 0);
    EXPECT_EQ(result, dir.file("w(2).txt"));
    EXPECT_EQ(readFile(dir.file("w(1).txt")), "intruder");
    onMessages = nullptr;

    // A folder under the beside name: the run fails and creates nothing.
    ::mkdir(dir.file("f.txt").c_str(), 0700);
    writeFile(dir.file("f(3).txt"), "source");
    EXPECT_EQ(EncodeFile(result, dir.file("f(3).txt"), nullptr, nullptr, nullptr, nullptr, nullptr, false), EEXIST);
    EXPECT_EQ(result, "");
}

TEST_F(Runs, AllNamesTakenFailsWithEexist) {
    std::string source = dir.file("n.txt");
    writeFile(source, "plain");
    // Every name from n(1) to n(10000) is taken, so the naming runs out and the run returns
    // EEXIST.
    for (int i = 1; i <= 10000; ++i) writeFile(dir.file("n(" + std::to_string(i) + ").txt"), "");
    std::string result = "x";
    EXPECT_EQ(EncodeFile(result, source, nullptr, nullptr, nullptr, nullptr, nullptr, false), EEXIST);
    EXPECT_EQ(result, "");
    // The last candidate stays empty, so the run did not write into a name it found taken.
    EXPECT_EQ(readFile(dir.file("n(10000).txt")), "");
}

TEST_F(Runs, AFailingHookEndsThePassAsAFailure) {
    std::string source = dir.file("h.txt");
    writeFile(source, Bytes(40000, 5));
    int calls = 0;
    onMessages = [&] {
        // The third event pass throws. The run must return a nonzero code and clear its result,
        // leaving the source whole and both folders as before.
        if (++calls == 3) throw 1;
    };
    std::string result = "x";
    EXPECT_NE(EncodeFile(result, source, nullptr, nullptr, nullptr, nullptr, nullptr, true), 0);
    EXPECT_EQ(result, "");
    EXPECT_TRUE(readFile(source) == Bytes(40000, 5));
    EXPECT_EQ(listing(dir.path()), "h.txt");
    EXPECT_EQ(listing(Work()), "");
}

}  // namespace

namespace {

using namespace enginetest;
using vctest::listing;
using vctest::readFile;
using vctest::writeFile;

class Folders : public EngineRun {};

// The work folder must be a private folder of this user: anything else refuses the in-place
// run before the source is touched.
TEST_F(Folders, WorkFolderThatIsNotPrivateIsRefused) {
    std::string source = dir.file("s.txt");
    writeFile(source, "plain");
    std::string result = "x";
    ::chmod(Work().c_str(), 0755);
    EXPECT_EQ(EncodeFile(result, source, nullptr, nullptr, nullptr, nullptr, nullptr, true), EACCES);
    ::chmod(Work().c_str(), 0700);
    std::string link = dir.file("work-link");
    ASSERT_EQ(::symlink(Work().c_str(), link.c_str()), 0);
    // A symbolic link to the same private folder is refused with ENOTDIR.
    WorkFolder = link;
    EXPECT_EQ(EncodeFile(result, source, nullptr, nullptr, nullptr, nullptr, nullptr, true), ENOTDIR);
    EXPECT_EQ(result, "");
    EXPECT_EQ(readFile(source), "plain");
    EXPECT_EQ(listing(Work()), "");
}

TEST_F(Folders, DecodeLabelsAndListRows) {
    std::string source = dir.file("d.txt");
    writeFile(source, "plain");
    std::string encoded, decoded;
    ASSERT_EQ(EncodeFile(encoded, source, nullptr, nullptr, nullptr, nullptr, nullptr, false), 0);
    added.clear();
    RecordingBar bar;
    RecordingLabel title, action, name;
    ASSERT_EQ(DecodeFile(decoded, encoded, &bar, nullptr, &title, &action, &name, true), 0);
    // An in-place decode puts two captions on the title and one on the action, none on the name.
    // It adds no row and removes the encoded file's row once.
    EXPECT_EQ(title.captions, (std::vector<std::string>{"T27", "T59 \"d(1).txt\"..."}));
    EXPECT_EQ(action.captions, std::vector<std::string>{"T52 \"d(1).txt\"..."});
    EXPECT_TRUE(name.captions.empty());
    EXPECT_TRUE(added.empty());
    EXPECT_EQ(removed, std::vector<std::string>{encoded});
    EXPECT_EQ(readFile(decoded), "plain");
}

}  // namespace

// A file replaced in place keeps its permission bits, whether its folder's file system
// exchanges the two names in one step or the link fallback runs; nothing else is left.
TEST_F(Runs, InPlaceKeepsThePermissionBitsWithAndWithoutExchange) {
    for (bool exchange : {true, false}) {
        for (mode_t mode : {mode_t(0644), mode_t(0640), mode_t(0755)}) {
            SCOPED_TRACE(testing::Message() << (exchange ? "exchange" : "link fallback") << " mode " << std::oct
                                            << mode);
            const std::string path = dir.file("kept.txt");
            // The mode seeds the contents, so each mode case writes different bytes.
            const std::string plain = Bytes(50000, mode);
            writeFile(path, plain);
            ASSERT_EQ(chmod(path.c_str(), mode), 0);
            std::string result;
            // The exchange is the second rename-like call of an in-place run.
            if (!exchange) fl::InjectFault(fl::Op::Move, 2, EINVAL);
            ASSERT_EQ(EncodeFile(result, path, nullptr, nullptr, nullptr, nullptr, nullptr, true), 0);
            // No pending fault means the second move really happened and consumed the injected
            // failure.
            EXPECT_FALSE(fl::FaultsPending());
            fl::ClearFaults();
            EXPECT_EQ(result, path);
            EXPECT_TRUE(IsSha4File(path));
            struct stat st;
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            // Only the permission bits are compared; both the exchange and the fallback must keep
            // them.
            EXPECT_EQ(st.st_mode & 07777, mode);
            if (!exchange) fl::InjectFault(fl::Op::Move, 2, EINVAL);
            ASSERT_EQ(DecodeFile(result, path, nullptr, nullptr, nullptr, nullptr, nullptr, true), 0);
            fl::ClearFaults();
            EXPECT_TRUE(readFile(path) == plain);
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, mode);
            EXPECT_EQ(listing(dir.path()), "kept.txt");
            EXPECT_EQ(listing(Work()), "");
        }
    }
}
