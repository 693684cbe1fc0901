#include "engine/BlockBatches.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/file/FileLayer.h"

namespace run {

namespace {

using Clock = std::chrono::steady_clock;

// A batch whose reads and writes took less than this may double; one that took longer than
// SlowBatch is halved. Between the two the size stays, so that it does not swing.
constexpr auto FastBatch = std::chrono::milliseconds(5);
constexpr auto SlowBatch = std::chrono::milliseconds(20);

// Length of block number index of a contents whose first block is `first` bytes.
size_t BlockLength(int64_t index, size_t first) { return index == 0 ? first : BlockSize; }

}  // namespace

void BatchSize::Adapt(Clock::duration ioTime) {
    if (ioTime < FastBatch && Bytes() < MaxBatch)
        blocks_ *= 2;
    else if (ioTime > SlowBatch && blocks_ > 1)
        blocks_ /= 2;
}

size_t BatchBufferBytes(int64_t count) {
    if (count >= int64_t(MaxBatch)) return MaxBatch;
    size_t blocks = count <= 0 ? 1 : (size_t(count) + BlockSize - 1) / BlockSize;
    return blocks * BlockSize;
}

int TransferBlocks(int in, int out, int64_t count, size_t first, bool writeback,
                   const std::function<bool(uint8_t* data, size_t n)>& work, bool& stopped) {
    stopped = false;
    if (count <= 0) return 0;
    // The blocks of a batch end on block boundaries of a contents that starts BlockSize - first
    // bytes into its first block.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[BatchBufferBytes(count + int64_t(BlockSize - first))]);
    BatchSize batch;
    int64_t done = 0;   // bytes handed to work
    int64_t index = 0;  // number of the next block
    while (done < count) {
        // Whole blocks, as many as fit the batch and the loop still asks for; at least one,
        // as a loop of single blocks reads one more while the count is not in.
        size_t plan = BlockLength(index, first);
        int64_t planned = done + int64_t(plan);
        for (int64_t i = index + 1; planned < count; ++i) {
            size_t n = BlockLength(i, first);
            if (plan + n > batch.Bytes()) break;
            plan += n;
            planned += int64_t(n);
        }
        Clock::time_point start = Clock::now();
        size_t got = 0;
        if (int e = fl::Read(in, buffer.get(), plan, got)) return e;
        if (got == 0) return ENODATA;  // the source ended before its size
        Clock::duration waited = Clock::now() - start;

        size_t taken = 0;  // bytes of the batch handed to work
        try {
            while (taken < got && !stopped) {
                size_t n = std::min(BlockLength(index, first), got - taken);
                stopped = !work(buffer.get() + taken, n);
                taken += n;
                done += int64_t(n);
                ++index;
            }
        } catch (...) {
            // The blocks done so far are written, as a loop of single blocks would have.
            fl::WriteAll(out, buffer.get(), taken);
            throw;
        }
        start = Clock::now();
        if (int e = fl::WriteAll(out, buffer.get(), taken)) return e;
        if (writeback) fl::StartWriteback(out);
        if (stopped) return 0;
        batch.Adapt(waited + (Clock::now() - start));
    }
    return 0;
}

}  // namespace run
