#pragma once
// Batched reads and writes for the encode, decode and wipe runs. The contents are still
// enciphered, reported and tested for a cancel block by block (BlockSize bytes); only the
// reads and writes carry several whole blocks at a time. A run starts with batches of one
// block and doubles them up to MaxBatch while they finish quickly; when they slow down (slow
// or busy media) the batches shrink again, down to one block, so that the events are
// processed and the cancel flag is read well within 50 ms. A contents of more than one full
// batch is written behind by a helper thread (where the process may use more than one
// processor) while the calling thread reads, enciphers and reports the next batch; the helper
// makes only the writes, so the hooks still run on the calling thread alone. Memory: at most
// three batch buffers, whatever the file size.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "engine/RunSupport.h"

namespace run {

constexpr size_t MaxBatch = 32 * BlockSize;  // 1 MiB

class BatchSize {
public:
    // Bytes of the next batch: a whole number of blocks.
    size_t Bytes() const { return blocks_ * BlockSize; }
    // The time the last batch kept the run waiting for its reads and writes sets the size of
    // the next.
    void Adapt(std::chrono::steady_clock::duration waited);

private:
    size_t blocks_ = 1;
};

// Bytes of buffer for count bytes of whole blocks: at least one block, at most MaxBatch.
size_t BatchBufferBytes(int64_t count);

// Passes count bytes from in (at its current position) through work to out (at its current
// position); when it returns, every write is over and no helper runs. The blocks are those of a loop that reads one block at a time until count bytes
// are in: the first is `first` bytes (at most BlockSize), the others BlockSize. work(data, n)
// turns one block into the bytes to write, in place, and reports it; false ends the loop after
// that block (stopped = true). Whatever blocks work was given are written, also when it throws
// (the exception then goes on to the caller). With writeback, the output's pages are sent to
// the disk as the batches are written, all but the last one, which the fsync that ends the
// output's writing takes (for an output that is fsynced at the end). Returns 0,
// the code of the failing read or write, or ENODATA when the source ends early.
int TransferBlocks(int in, int out, int64_t count, size_t first, bool writeback,
                   const std::function<bool(uint8_t* data, size_t n)>& work, bool& stopped);

}  // namespace run
