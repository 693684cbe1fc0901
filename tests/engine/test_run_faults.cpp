// A failure at every file-layer call of encode and decode runs in turn, beside and in place,
// with the work folder on the same and on another file system. After each one: the source is
// byte-identical and nothing else is left (once the start-up recovery has settled what the
// failure left to the journal), or the complete result stands under the name that the run
// reports; and the run's code is the injected one.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "engine/Decode.h"
#include "engine/Encode.h"
#include "engine/Naming.h"
#include "engine/Recovery.h"
#include "tests/engine/EngineFixture.h"

namespace {

using namespace enginetest;
using vctest::listing;
using vctest::readFile;
using vctest::writeFile;

struct Scenario {
    bool decode;
    bool inPlace;
    bool otherFileSystem;
    size_t size = 70000;  // of the plain file; over 1 MiB it takes several batches
};

std::string Name(const Scenario& s) {
    return std::string(s.decode ? "decode" : "encode") + (s.inPlace ? " in place" : " beside") +
           (s.otherFileSystem ? ", work folder on /dev/shm" : "") + ", " + std::to_string(s.size) + " bytes";
}

class RunFaults : public EngineRun, public ::testing::WithParamInterface<Scenario> {
protected:
    // The plain file and, for decoding, its protected form made by a clean run.
    void MakeFixtures() {
        plain_ = Bytes(GetParam().size, 11);
        vctest::TestDir scratch;
        std::string p = scratch.file("s.dat"), encoded;
        writeFile(p, plain_);
        ASSERT_EQ(EncodeFile(encoded, p, nullptr, nullptr, nullptr, nullptr, nullptr, true), 0);
        protected_ = readFile(encoded);
        added.clear();
        removed.clear();
    }

    // What the file holds, as plain text: protected files are decoded in a scratch folder.
    std::string PlainOf(const std::string& path) {
        std::string bytes = readFile(path);
        if (!GetParam().decode) {
            vctest::TestDir scratch;
            std::string copy = scratch.file("c.dat"), decoded;
            writeFile(copy, bytes);
            if (DecodeFile(decoded, copy, nullptr, nullptr, nullptr, nullptr, nullptr, true) != 0) return "?";
            return readFile(decoded);
        }
        return bytes;
    }

    std::string plain_, protected_;
};

TEST_P(RunFaults, EveryCallPointFailsCleanly) {
    const Scenario s = GetParam();
    if (s.otherFileSystem) {
        if (!vctest::exists("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
        Bind("/dev/shm");
    }
    MakeFixtures();
    const std::string source = dir.file("s.dat");
    const std::string original = s.decode ? protected_ : plain_;
    const std::pair<fl::Op, int> faults[] = {
        {fl::Op::Open, EIO},  {fl::Op::Open, EBUSY}, {fl::Op::Create, EIO}, {fl::Op::Read, EIO},
        {fl::Op::Write, EIO}, {fl::Op::Seek, EIO},   {fl::Op::Fsync, EIO},  {fl::Op::Move, EIO},
        {fl::Op::Unlink, EIO},
    };
    for (auto [op, err] : faults) {
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE(Name(s) + ", fault " + std::to_string(int(op)) + " #" + std::to_string(nth) + " errno " +
                         std::to_string(err));
            // Only the source stands in the folder at the start of each round.
            for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
                std::filesystem::remove(entry.path());
            writeFile(source, original);
            RecordingBar fileBar, totalBar;
            RecordingLabel label;
            fl::InjectFault(op, nth, err);
            std::string result;
            int code = s.decode ? DecodeFile(result, source, &fileBar, &totalBar, &label, nullptr, nullptr, s.inPlace)
                                : EncodeFile(result, source, &fileBar, &totalBar, &label, nullptr, nullptr, s.inPlace);
            bool fired = !fl::FaultsPending();
            fl::ClearFaults();
            // What a failure left to the journal is settled by the next start.
            fl::AbandonJournals();
            RecoverWorkFolder(Work(), nullptr);
            if (!fired) {
                // Past the run's last call of this kind: the run succeeds.
                EXPECT_EQ(code, 0);
                break;
            }
            EXPECT_EQ(code, err);
            EXPECT_EQ(listing(Work()), "");
            if (result.empty()) {
                EXPECT_TRUE(readFile(source) == original);
                EXPECT_EQ(listing(dir.path()), "s.dat");
            } else {
                EXPECT_TRUE(PlainOf(result) == plain_) << result;
                if (s.inPlace) {
                    EXPECT_EQ(listing(dir.path()), FileNamePart(result));
                } else {
                    EXPECT_TRUE(readFile(source) == original);
                    EXPECT_EQ(listing(dir.path()), "s(1).dat s.dat");
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, RunFaults,
                         ::testing::Values(Scenario{false, false, false}, Scenario{false, true, false},
                                           Scenario{false, true, true}, Scenario{true, false, false},
                                           Scenario{true, true, false}, Scenario{true, true, true},
                                           Scenario{false, true, false, 1300000}, Scenario{true, false, false, 2500000}));

}  // namespace
