// The batched transfer of the runs: the batch size grows while batches are quick and shrinks
// when they are slow; the blocks handed to the work are those of a loop of single blocks
// whatever the batches, and what the work was given is what is written, also when it stops,
// throws, or the source ends early. Contents over 1 MiB are written behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/BlockBatches.h"
#include "platform/file/FileLayer.h"
#include "tests/engine/EngineFixture.h"

namespace {

using std::chrono::milliseconds;
using vctest::readFile;
using vctest::writeFile;

TEST(BatchSize, FollowsTheTimeOfItsReadsAndWrites) {
    run::BatchSize batch;
    EXPECT_EQ(batch.Bytes(), 32768u);
    batch.Adapt(milliseconds(60));  // slow from the start: never below one block
    EXPECT_EQ(batch.Bytes(), 32768u);
    for (int i = 0; i < 10; ++i) batch.Adapt(milliseconds(1));
    EXPECT_EQ(batch.Bytes(), run::MaxBatch);
    batch.Adapt(milliseconds(10));  // neither quick nor slow: it stays
    EXPECT_EQ(batch.Bytes(), run::MaxBatch);
    batch.Adapt(milliseconds(30));
    batch.Adapt(milliseconds(30));
    EXPECT_EQ(batch.Bytes(), run::MaxBatch / 4);
}

TEST(BatchSize, BufferHoldsWholeBlocksUpToOneMiB) {
    const std::pair<int64_t, size_t> cases[] = {
        {0, 32768}, {1, 32768}, {32768, 32768}, {32769, 65536}, {1048575, 1048576}, {int64_t(1) << 40, 1048576}};
    for (auto [count, bytes] : cases) EXPECT_EQ(run::BatchBufferBytes(count), bytes) << count;
}

// A source file and an output file for one transfer; the work adds the block's number to
// each of its bytes, so that a block that went astray or twice shows in the output.
class Transfer : public ::testing::Test {
protected:
    struct Outcome {
        int code = 0;
        bool stopped = false;
        std::vector<size_t> blocks;  // lengths handed to the work, in turn
        std::string written;
    };

    // Transfers count bytes of a source holding `source` bytes, starting `skip` bytes in; the
    // work ends the loop after block stopAt and throws at block throwAt (-1: never).
    Outcome Run(size_t source, int64_t count, size_t first, size_t skip = 0, int stopAt = -1, int throwAt = -1) {
        content_ = enginetest::Bytes(source, 5);
        writeFile(dir_.file("in"), content_);
        Outcome o;
        int in = ::open(dir_.file("in").c_str(), O_RDONLY);
        int out = ::open(dir_.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(in, 0);
        EXPECT_GE(out, 0);
        ::lseek(in, off_t(skip), SEEK_SET);
        auto work = [&](uint8_t* data, size_t n) {
            int index = int(o.blocks.size());
            if (index == throwAt) throw std::runtime_error("hook failed");
            o.blocks.push_back(n);
            for (size_t i = 0; i < n; ++i) data[i] = uint8_t(data[i] + index + 1);
            return index != stopAt;
        };
        try {
            o.code = run::TransferBlocks(in, out, count, first, false, work, o.stopped);
        } catch (const std::runtime_error&) {
            o.code = -1;
        }
        ::close(in);
        ::close(out);
        o.written = readFile(dir_.file("out"));
        return o;
    }

    // What the output must hold after the blocks of lengths `blocks` from offset skip.
    std::string Expected(const std::vector<size_t>& blocks, size_t skip) const {
        std::string s;
        size_t at = skip;
        for (size_t b = 0; b < blocks.size(); ++b) {
            for (size_t i = 0; i < blocks[b]; ++i) s += char(uint8_t(uint8_t(content_[at + i]) + b + 1));
            at += blocks[b];
        }
        return s;
    }

    // The block lengths of a loop that reads one block at a time until count bytes are in.
    static std::vector<size_t> SingleBlockLoop(int64_t count, size_t first, size_t available) {
        std::vector<size_t> blocks;
        int64_t done = 0;
        while (done < count && size_t(done) < available) {
            size_t n = std::min(blocks.empty() ? first : run::BlockSize, available - size_t(done));
            blocks.push_back(n);
            done += int64_t(n);
        }
        return blocks;
    }

    vctest::TestDir dir_;
    std::string content_;
};

TEST_F(Transfer, BlocksAndBytesAreThoseOfASingleBlockLoop) {
    const size_t MiB = size_t(1) << 20;
    struct Case {
        size_t source, first, skip;
    };
    // Under one batch (done on the calling thread), exactly one, just over, and several
    // batches written behind; first blocks of a whole block and shorter by a header.
    const Case cases[] = {
        {1, 32768, 0},          {32768, 32768, 0},          {70000, 32768 - 346, 346},
        {MiB, 32768, 0},        {MiB + 1, 32768, 0},         {MiB - 346 + 1, 32768 - 346, 346},
        {5 * MiB + 123, 32768, 0}, {7 * MiB + 5, 32768 - 346, 346},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.source) + " bytes, first block " + std::to_string(c.first));
        const int64_t count = int64_t(c.source - c.skip);
        Outcome o = Run(c.source, count, c.first, c.skip);
        EXPECT_EQ(o.code, 0);
        EXPECT_FALSE(o.stopped);
        EXPECT_EQ(o.blocks, SingleBlockLoop(count, c.first, c.source - c.skip));
        EXPECT_TRUE(o.written == Expected(o.blocks, c.skip));
    }
}

TEST_F(Transfer, WhatTheWorkWasGivenIsWrittenWhenItStopsOrThrows) {
    const size_t source = 6 * (size_t(1) << 20) + 99;
    for (int at : {0, 1, 40, 150, 192}) {
        SCOPED_TRACE("block " + std::to_string(at));
        Outcome stopped = Run(source, int64_t(source), run::BlockSize, 0, at);
        EXPECT_EQ(stopped.code, 0);
        EXPECT_TRUE(stopped.stopped);
        ASSERT_EQ(stopped.blocks.size(), size_t(at + 1));
        EXPECT_TRUE(stopped.written == Expected(stopped.blocks, 0));

        Outcome thrown = Run(source, int64_t(source), run::BlockSize, 0, -1, at);
        EXPECT_EQ(thrown.code, -1);  // the exception reached the caller
        ASSERT_EQ(thrown.blocks.size(), size_t(at));
        EXPECT_TRUE(thrown.written == Expected(thrown.blocks, 0));
    }
}

TEST_F(Transfer, ASourceThatEndsEarlyFailsAfterWritingWhatItHeld) {
    const size_t MiB = size_t(1) << 20;
    for (size_t source : {size_t(50000), 3 * MiB + 7}) {
        SCOPED_TRACE(source);
        Outcome o = Run(source, int64_t(source + 5 * MiB), run::BlockSize);
        EXPECT_EQ(o.code, ENODATA);
        EXPECT_EQ(o.blocks, SingleBlockLoop(int64_t(source), run::BlockSize, source));
        EXPECT_TRUE(o.written == Expected(o.blocks, 0));
    }
}

// A failed read or write at each call of a transfer written behind: the run returns its code, and
// the output holds whole leading blocks of the result, never a block out of its place.
TEST_F(Transfer, AFailedReadOrWriteEndsTheTransferWithItsCode) {
    const size_t source = 3 * (size_t(1) << 20) + 1000;
    for (fl::Op op : {fl::Op::Read, fl::Op::Write}) {
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE(std::string(op == fl::Op::Read ? "read " : "write ") + std::to_string(nth));
            fl::InjectFault(op, nth, EIO);
            Outcome o = Run(source, int64_t(source), run::BlockSize);
            const bool fired = !fl::FaultsPending();
            fl::ClearFaults();
            if (!fired) {
                EXPECT_EQ(o.code, 0);
                break;
            }
            EXPECT_EQ(o.code, EIO);
            const std::string all = Expected(o.blocks, 0);
            EXPECT_LT(o.written.size(), source);
            EXPECT_TRUE(all.compare(0, o.written.size(), o.written) == 0);
        }
    }
}

}  // namespace
