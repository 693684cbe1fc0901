// The disk flushes that replacing a small file in place costs: no more than the steps they
// guard need, so that a change which adds one shows here.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/Decode.h"
#include "engine/Encode.h"
#include "engine/Recovery.h"
#include "tests/engine/EngineFixture.h"

namespace {

using namespace enginetest;
using vctest::readFile;
using vctest::writeFile;

class FlushesPerFile : public EngineRun {};

TEST_F(FlushesPerFile, SmallFileInPlaceFlushesOnlyForItsGuardedSteps) {
    const std::string plain = Bytes(4096, 7);
    const std::string file = dir.file("a.dat");
    writeFile(file, plain);
    const std::string other = dir.file("b.dat");
    writeFile(other, Bytes(4096, 8));

    auto flushesOf = [](const std::function<int()>& run) {
        const fl::FlushCounts before = fl::FlushCount();
        EXPECT_EQ(run(), 0);
        const fl::FlushCounts after = fl::FlushCount();
        return fl::FlushCounts{after.Fsyncs - before.Fsyncs, after.RangeSyncs - before.RangeSyncs};
    };
    std::string result;
    const fl::FlushCounts encode = flushesOf([&] {
        return EncodeFile(result, file, nullptr, nullptr, nullptr, nullptr, nullptr, true);
    });
    ASSERT_EQ(result, file);
    const fl::FlushCounts decode = flushesOf([&] {
        return DecodeFile(result, file, nullptr, nullptr, nullptr, nullptr, nullptr, true);
    });
    ASSERT_EQ(result, file);
    EXPECT_EQ(readFile(file), plain);
    // The second file of a batch, with the first one's run behind it.
    const fl::FlushCounts next = flushesOf([&] {
        return EncodeFile(result, other, nullptr, nullptr, nullptr, nullptr, nullptr, true);
    });
    std::printf("flushes of a 4 KiB file in place: encode %llu fsync + %llu sync_file_range, decode %llu + %llu, "
                "a later encode %llu + %llu\n",
                (unsigned long long)encode.Fsyncs, (unsigned long long)encode.RangeSyncs,
                (unsigned long long)decode.Fsyncs, (unsigned long long)decode.RangeSyncs,
                (unsigned long long)next.Fsyncs, (unsigned long long)next.RangeSyncs);

    // One flush for each step that needs one, the work folder on the file's file system:
    const uint64_t guarded = 1    // the new journal's name, before any entry relies on it
                             + 1  // the work file's entry, before the work file is made
                             + 1  // the result's content, before it takes the name
                             + 1  // the replacement's entry, before the result moves beside
                             + 1  // the work folder, before the work file's entry goes
                             + 1  // the folder, after the step, before the old content is overwritten
                             + 3  // each overwrite pass, so that each pattern reaches the disk
                             + 1; // the folder, after the old content's name went, before its entry goes
    for (const fl::FlushCounts& run : {encode, decode, next}) {
        EXPECT_LE(run.Fsyncs, guarded);
        // A file of one batch is flushed whole by its fsync; nothing is started ahead of it.
        EXPECT_EQ(run.RangeSyncs, 0u);
    }
}

// The journal's marks that are not flushed by themselves: after a power cut that lost them, the
// next start finds the entries of a finished run, and leaves the file and its folder as they are.
TEST_F(FlushesPerFile, EntriesOfAFinishedRunAreSettledWithoutAChange) {
    const std::string plain = Bytes(4096, 9);
    for (bool decode : {false, true}) {
        SCOPED_TRACE(decode ? "decode" : "encode");
        const std::string file = dir.file("a.dat");
        writeFile(file, decode ? ProtectedForm(plain) : plain);
        // The run's journal as it stands at each of the run's own flushes; the last one seen is
        // the one right before its last entry goes.
        std::string journal;
        for (int nth = 1; nth <= 40; ++nth)
            fl::InjectAction(fl::Op::Fsync, nth, [&] {
                for (const auto& e : std::filesystem::directory_iterator(Work()))
                    if (e.path().filename().string().rfind("journal-", 0) == 0) journal = readFile(e.path().string());
            });
        std::string result;
        ASSERT_EQ(decode ? DecodeFile(result, file, nullptr, nullptr, nullptr, nullptr, nullptr, true)
                         : EncodeFile(result, file, nullptr, nullptr, nullptr, nullptr, nullptr, true),
                  0);
        fl::ClearFaults();
        const std::string finished = readFile(file);
        ASSERT_EQ(vctest::listing(Work()), "");
        // The marks lost: every entry the run recorded is open again, in an ended run's journal.
        std::string lost;
        for (size_t pos = 0; pos < journal.size();) {
            const size_t end = journal.find('\n', pos);
            const std::string line = journal.substr(pos, end - pos + 1);
            if (line[0] == '+') lost += line;
            pos = end + 1;
        }
        std::vector<fl::JournalEntry> entries;
        fl::ParseJournal(lost, entries);
        ASSERT_EQ(entries.size(), 2u);  // the work file's and the replacement's
        const std::string ended = Work() + "/journal-ended";
        writeFile(ended, lost);
        ::chmod(ended.c_str(), 0600);

        EXPECT_EQ(RecoverWorkFolder(Work(), nullptr), 0);
        fl::SetJournalFolder({});
        EXPECT_TRUE(readFile(file) == finished);
        EXPECT_EQ(vctest::listing(dir.path()), "a.dat");
        EXPECT_EQ(vctest::listing(Work()), "");
    }
}

}  // namespace
